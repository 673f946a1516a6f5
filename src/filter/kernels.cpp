// SPDX-License-Identifier: MIT
#include "filter/kernels.h"

#include "filter/filter.h"

namespace varnelle::filter {
namespace {

// Constant-initialised: read-only data, no constructor at load time.
constexpr Kernel kKernels[] = {
#if defined(__x86_64__)
    {"avx512", kAvx512 | kAvx2 | kFma, process_avx512},
    {"avx2", kAvx2 | kFma, process_avx2},
    {"sse2", kSse2, process_sse2},
#endif
#if defined(__aarch64__)
    {"neon", kNeon, process_neon},
#endif
#if defined(__wasm_simd128__)
    {"simd128", kSimd128, process_wasm_simd128},
    {"simd128_exact", kSimd128, process_wasm_simd128_exact},
#endif
    {"scalar", 0, process_scalar},
};

}  // namespace

// The span views a constant table with static storage, so it stays valid for the whole run.
std::span<const Kernel> kernels() { return kKernels; }

const Kernel& choose_kernel(std::uint32_t features) {
    // The first match wins, so table order is preference order: where both avx512 and avx2 pass,
    // avx512 is returned. A new kernel belongs above those it should beat.
    for (const Kernel& kernel : kKernels) {
        if (supports(features, kernel)) {
            return kernel;
        }
    }
    // Scalar must stay last: it is the one entry outside the platform conditionals.
    return kKernels[std::size(kKernels) - 1];
}

}  // namespace varnelle::filter
