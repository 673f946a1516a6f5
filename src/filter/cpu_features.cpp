// SPDX-License-Identifier: MIT
#include "filter/kernels.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace varnelle::filter {

#if defined(__x86_64__)

namespace {

// XCR0 bits: the operating system saves these register states on a context switch.
constexpr std::uint64_t kXmmYmmState = 0x6;      // SSE and AVX
constexpr std::uint64_t kOpmaskZmmState = 0xE0;  // opmask, upper ZMM0-15, ZMM16-31

std::uint64_t enabled_register_state() {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    // Inline assembly: the _xgetbv intrinsic would need the XSAVE target switched on.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

}  // namespace

std::uint32_t cpu_features() {
    // Three questions, each asked once: on a virtual machine every CPUID traps to the hypervisor,
    // which costs microseconds.
    std::uint32_t features = kSse2;  // part of x86-64
    unsigned highest = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    __cpuid(0, highest, ebx, ecx, edx);
    if (highest < 7) {
        return features;  // no leaf 7, so no AVX2
    }
    unsigned eax = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    // Without OSXSAVE, xgetbv itself is an invalid instruction.
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0 || (ecx & bit_FMA) == 0) {
        return features;  // every kernel past SSE2 needs AVX and FMA
    }
    const std::uint64_t state = enabled_register_state();
    if ((state & kXmmYmmState) != kXmmYmmState) {
        return features;
    }
    features |= kFma;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    if ((ebx & bit_AVX2) != 0) {
        features |= kAvx2;
    }
    const bool zmm_saved = (state & kOpmaskZmmState) == kOpmaskZmmState;
    if (zmm_saved && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0) {
        features |= kAvx512;
    }
    return features;
}

#elif defined(__aarch64__)

// Every AArch64 CPU has NEON, and the operating system saves its registers.
std::uint32_t cpu_features() { return kNeon; }

#elif defined(__wasm_simd128__)

// An engine runs a module built with SIMD128 only once it has validated it.
std::uint32_t cpu_features() { return kSimd128; }

#else

std::uint32_t cpu_features() { return 0; }

#endif

}  // namespace varnelle::filter
