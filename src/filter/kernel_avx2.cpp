// SPDX-License-Identifier: MIT
// The AVX2 kernel (with FMA): eight pixels per step. The grey level comes from the
// single-precision estimate of grey_estimate.h; a block with a pixel near a step takes
// grey_level's own sequence instead. Only these functions are compiled for AVX2; the library
// around them stays baseline.
#include "filter/kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "filter/grey_estimate.h"
#include "filter/grey_level.h"
#include "filter/kernel_tail.h"
#include "filter/saturating_tint.h"

#define VARNELLE_AVX2 gnu::target("avx2,fma")

namespace varnelle::filter {
namespace {

constexpr std::size_t kLanes = 8;
constexpr int kAlphaBits = static_cast<int>(0xFF000000u);

// Byte k of every pixel, in the low byte of its 32-bit lane (vpshufb picks within 128 bits; -1
// clears).
[[VARNELLE_AVX2]] __m256i byte_picker(char k) {
    return _mm256_broadcastsi128_si256(_mm_setr_epi8(k, -1, -1, -1, static_cast<char>(k + 4), -1,
                                                     -1, -1, static_cast<char>(k + 8), -1, -1, -1,
                                                     static_cast<char>(k + 12), -1, -1, -1));
}

// ---- grey_level's own sequence, for blocks with a pixel near a step ----

// The root of the luma of four pixels, as grey_level takes it.
[[VARNELLE_AVX2]] __m128 exact_root(__m128 green, __m128 red, __m128 blue) {
    __m256d sum = _mm256_mul_pd(_mm256_cvtps_pd(green), _mm256_set1_pd(kGreenWeight));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_cvtps_pd(red), _mm256_set1_pd(kRedWeight)));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_cvtps_pd(blue), _mm256_set1_pd(kBlueWeight)));
    const __m128 luma = _mm256_cvtpd_ps(sum);
    return _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_cvtps_pd(luma)));
}

// Out of line: rare, and it would crowd the loop's registers.
[[gnu::noinline, VARNELLE_AVX2]] __m256i exact_grey(__m256i green, __m256i red, __m256i blue) {
    const __m256 scale = _mm256_set1_ps(kChannelScale);
    const __m256 g = _mm256_div_ps(_mm256_cvtepi32_ps(green), scale);
    const __m256 r = _mm256_div_ps(_mm256_cvtepi32_ps(red), scale);
    const __m256 b = _mm256_div_ps(_mm256_cvtepi32_ps(blue), scale);
    const __m128 low =
        exact_root(_mm256_castps256_ps128(g), _mm256_castps256_ps128(r), _mm256_castps256_ps128(b));
    const __m128 high = exact_root(_mm256_extractf128_ps(g, 1), _mm256_extractf128_ps(r, 1),
                                   _mm256_extractf128_ps(b, 1));
    const __m256 root = _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
    // The roots are within [0, 1], so the products are within [0, 255] and convert exactly.
    return _mm256_cvttps_epi32(_mm256_mul_ps(root, scale));
}

// ---- The estimate ----

// The grey levels of eight pixels, one per 32-bit lane. Inlined, so that its constants stay in
// registers across the loop.
[[gnu::always_inline, VARNELLE_AVX2]] inline __m256i grey_levels(__m256i pixels) {
    const __m256i blue = _mm256_and_si256(pixels, _mm256_set1_epi32(0xFF));
    const __m256i green = _mm256_shuffle_epi8(pixels, byte_picker(1));
    const __m256i red = _mm256_shuffle_epi8(pixels, byte_picker(2));
    __m256 q = _mm256_mul_ps(_mm256_cvtepi32_ps(blue), _mm256_set1_ps(kEstimateBlue));
    q = _mm256_fmadd_ps(_mm256_cvtepi32_ps(red), _mm256_set1_ps(kEstimateRed), q);
    q = _mm256_fmadd_ps(_mm256_cvtepi32_ps(green), _mm256_set1_ps(kEstimateGreen), q);
    const __m256 estimate = _mm256_sqrt_ps(q);
    // The estimate is below 256, so both conversions are in range.
    const __m256i grey = _mm256_cvttps_epi32(estimate);
    const __m256i low = _mm256_cvttps_epi32(_mm256_mul_ps(estimate, _mm256_set1_ps(kEstimateLow)));
    const __m256i white =
        _mm256_castps_si256(_mm256_cmp_ps(estimate, _mm256_set1_ps(kEstimateWhite), _CMP_GE_OQ));
    const __m256i sure = _mm256_or_si256(_mm256_cmpeq_epi32(grey, low), white);
    if (_mm256_movemask_ps(_mm256_castsi256_ps(sure)) != 0xFF) [[unlikely]] {
        return exact_grey(green, red, blue);
    }
    return grey;
}

}  // namespace

[[VARNELLE_AVX2]] void process_avx2(std::uint8_t* destination, const std::uint8_t* source,
                                    std::size_t pixels, Tint tint) {
    const SaturatingTint saturating = saturating_tint(tint);
    const __m256i raise = _mm256_set1_epi32(static_cast<int>(saturating.raise));
    const __m256i lower = _mm256_set1_epi32(static_cast<int>(saturating.lower));
    const __m256i alpha = _mm256_set1_epi32(kAlphaBits);
    // The grey level, from byte 0 of each lane into bytes 0-2.
    const __m256i spread = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1));
    const std::size_t whole = pixels / kLanes * kLanes;
    for (std::size_t i = 0; i < whole; i += kLanes) {
        const auto* from = reinterpret_cast<const __m256i*>(source + i * kPixelBytes);
        auto* to = reinterpret_cast<__m256i*>(destination + i * kPixelBytes);
        _mm_prefetch(reinterpret_cast<const char*>(from) + kPrefetchAhead, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(to) + kPrefetchAhead, _MM_HINT_T0);
        const __m256i grey3 = _mm256_shuffle_epi8(grey_levels(_mm256_loadu_si256(from)), spread);
        const __m256i colour = _mm256_adds_epu8(_mm256_subs_epu8(grey3, lower), raise);
        // Whole pixels are stored, so the destination alpha goes back as it was loaded.
        const __m256i kept = _mm256_and_si256(_mm256_loadu_si256(to), alpha);
        _mm256_storeu_si256(to, _mm256_or_si256(colour, kept));
    }
    if (whole < pixels) {
        filter_tail<kLanes>(process_avx2, destination + whole * kPixelBytes,
                            source + whole * kPixelBytes, pixels - whole, tint);
    }
}

}  // namespace varnelle::filter

#undef VARNELLE_AVX2

#endif
