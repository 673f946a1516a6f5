// SPDX-License-Identifier: MIT
// The filter kernels, one per instruction set, and the choice among them for the running CPU.
#ifndef VARNELLE_FILTER_KERNELS_H
#define VARNELLE_FILTER_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "filter/tint.h"

namespace varnelle::filter {

// Filters `pixels` packed pixels and writes exactly the colour bytes process_scalar writes.
// Destination alpha keeps its value: the vector kernels store back what they just loaded (the
// AVX-512 one leaves it unwritten in its last, partial block). destination may equal source.
using KernelFunction = void (*)(std::uint8_t* destination, const std::uint8_t* source,
                                std::size_t pixels, Tint tint);

// What a kernel needs: the CPU has the instructions and the operating system saves the registers.
enum CpuFeature : std::uint32_t {
    kSse2 = 1u << 0,
    kAvx2 = 1u << 1,
    kAvx512 = 1u << 2,   // F and BW, with 512-bit and mask registers enabled
    kFma = 1u << 3,      // fused multiply-add on 128- and 256-bit registers (and 512 with kAvx512)
    kNeon = 1u << 4,     // AArch64's Advanced SIMD, with its fused multiply-add and square root
    kSimd128 = 1u << 5,  // WebAssembly's 128-bit SIMD
};

// How far ahead the vector kernels prefetch: the hardware prefetcher of the machines measured
// falls behind a stream this slow.
inline constexpr std::size_t kPrefetchAhead = 2048;

struct Kernel {
    const char* name;
    std::uint32_t required;  // CpuFeature bits
    KernelFunction run;
};

// Every kernel built for this architecture, widest instruction set first. The last one needs
// nothing.
std::span<const Kernel> kernels();

// What the choice among the kernels needs of the running CPU and operating system, asked afresh
// on every call: its CpuFeature bits, those past kSse2 only when it has what every wider kernel
// needs (AVX with its registers saved, and FMA).
std::uint32_t cpu_features();

// What every CPU of this architecture has, known without asking.
inline constexpr std::uint32_t kBaselineFeatures =
#if defined(__x86_64__)
    kSse2;
#elif defined(__aarch64__)
    kNeon;
#elif defined(__wasm_simd128__)
    kSimd128;
#else
    0;
#endif

// Below this many pixels a call takes the baseline kernel without asking the CPU: asking costs
// more than a wider kernel would save (CPUID traps to the hypervisor on a virtual machine).
inline constexpr std::size_t kPixelsWorthAsking = 64;

constexpr bool supports(std::uint32_t features, const Kernel& kernel) {
    return (kernel.required & ~features) == 0;
}

// The first kernel of kernels() that `features` supports.
const Kernel& choose_kernel(std::uint32_t features);

#if defined(__x86_64__)
void process_sse2(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                  Tint tint);
void process_avx2(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                  Tint tint);
void process_avx512(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                    Tint tint);
#endif

#if defined(__aarch64__)
void process_neon(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                  Tint tint);
#endif

#if defined(__wasm_simd128__)
void process_wasm_simd128(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                          Tint tint);
void process_wasm_simd128_exact(std::uint8_t* destination, const std::uint8_t* source,
                                std::size_t pixels, Tint tint);
#endif

}  // namespace varnelle::filter

#endif
