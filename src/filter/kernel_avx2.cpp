// SPDX-License-Identifier: MIT
// The AVX2 kernel (with FMA): sixteen pixels per step, as two blocks of eight whose instructions
// interleave. The grey level comes from the single-precision estimate of grey_estimate.h; a step
// with a pixel near a step of the level takes grey_level's own sequence instead. Only these
// functions are compiled for AVX2; the library around them stays baseline.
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
constexpr std::size_t kStep = 2 * kLanes;  // one 64-byte line of pixels
constexpr int kAlphaBits = static_cast<int>(0xFF000000u);

// Byte k of every pixel, in the low byte of its 32-bit lane (vpshufb picks within 128 bits; -1
// clears).
[[VARNELLE_AVX2]] __m256i byte_picker(char k) {
    return _mm256_broadcastsi128_si256(_mm_setr_epi8(k, -1, -1, -1, static_cast<char>(k + 4), -1,
                                                     -1, -1, static_cast<char>(k + 8), -1, -1, -1,
                                                     static_cast<char>(k + 12), -1, -1, -1));
}

// ---- grey_level's own sequence, for steps with a pixel near a step of the level ----

// The root of the luma of four pixels, as grey_level takes it.
[[VARNELLE_AVX2]] __m128 exact_root(__m128 green, __m128 red, __m128 blue) {
    __m256d sum = _mm256_mul_pd(_mm256_cvtps_pd(green), _mm256_set1_pd(kGreenWeight));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_cvtps_pd(red), _mm256_set1_pd(kRedWeight)));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_cvtps_pd(blue), _mm256_set1_pd(kBlueWeight)));
    const __m128 luma = _mm256_cvtpd_ps(sum);
    return _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_cvtps_pd(luma)));
}

// The grey levels of eight pixels, one per 32-bit lane. Out of line and taking the pixels
// themselves: rare, and what it needs would crowd the loop's registers.
[[gnu::noinline, VARNELLE_AVX2]] __m256i exact_grey(__m256i pixels) {
    const __m256i blue = _mm256_and_si256(pixels, _mm256_set1_epi32(0xFF));
    const __m256i green = _mm256_shuffle_epi8(pixels, byte_picker(1));
    const __m256i red = _mm256_shuffle_epi8(pixels, byte_picker(2));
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

// The truncated estimate and its lower bound for eight pixels, one per 32-bit lane.
struct Estimate {
    __m256i grey;
    __m256i low;
};

[[gnu::always_inline, VARNELLE_AVX2]] inline Estimate estimate(__m256i pixels) {
    const __m256i blue = _mm256_and_si256(pixels, _mm256_set1_epi32(0xFF));
    const __m256i green = _mm256_shuffle_epi8(pixels, byte_picker(1));
    const __m256i red = _mm256_shuffle_epi8(pixels, byte_picker(2));
    __m256 q = _mm256_mul_ps(_mm256_cvtepi32_ps(blue), _mm256_set1_ps(kEstimateBlue));
    q = _mm256_fmadd_ps(_mm256_cvtepi32_ps(red), _mm256_set1_ps(kEstimateRed), q);
    q = _mm256_fmadd_ps(_mm256_cvtepi32_ps(green), _mm256_set1_ps(kEstimateGreen), q);
    const __m256 e = _mm256_sqrt_ps(q);
    // The estimate is below 256, so both conversions are in range.
    return {_mm256_cvttps_epi32(e),
            _mm256_cvttps_epi32(_mm256_mul_ps(e, _mm256_set1_ps(kEstimateLow)))};
}

// The grey levels of sixteen pixels (two blocks), as 16-bit lanes in vpackusdw's order: per 128
// bits, four of the first block, then four of the second.
[[gnu::always_inline, VARNELLE_AVX2]] inline __m256i grey_levels(__m256i first, __m256i second) {
    const Estimate a = estimate(first);
    const Estimate b = estimate(second);
    const __m256i grey = _mm256_packus_epi32(a.grey, b.grey);
    // Sure where trunc(e * kEstimateLow) == trunc(e). White's estimate, the only one of 255 or
    // more, is sure too: compared as 254, which its lower bound truncates to.
    const __m256i capped = _mm256_min_epu16(grey, _mm256_set1_epi16(254));
    const __m256i sure = _mm256_cmpeq_epi16(capped, _mm256_packus_epi32(a.low, b.low));
    // One test for both blocks; a step that fails it takes the exact sequence for all sixteen.
    if (!_mm256_testc_si256(sure, _mm256_set1_epi32(-1))) [[unlikely]] {
        return _mm256_packus_epi32(exact_grey(first), exact_grey(second));
    }
    return grey;
}

// One saturating operation for a tint that only raises or only lowers, none for neutral grey:
// the tint is known before the loop, so each kind gets its own.
template <bool kRaise, bool kLower>
[[gnu::always_inline, VARNELLE_AVX2]] inline __m256i tinted(__m256i grey3, __m256i raise,
                                                            __m256i lower) {
    if constexpr (kLower) {
        grey3 = _mm256_subs_epu8(grey3, lower);
    }
    if constexpr (kRaise) {
        grey3 = _mm256_adds_epu8(grey3, raise);
    }
    return grey3;
}

template <bool kRaise, bool kLower>
[[VARNELLE_AVX2]] void filter_steps(std::uint8_t* destination, const std::uint8_t* source,
                                    std::size_t steps, SaturatingTint saturating) {
    const __m256i raise = _mm256_set1_epi32(static_cast<int>(saturating.raise));
    const __m256i lower = _mm256_set1_epi32(static_cast<int>(saturating.lower));
    const __m256i alpha = _mm256_set1_epi32(kAlphaBits);
    // Each block's levels, from its 16-bit lanes into bytes 0-2 of its pixels.
    const __m256i spread_first = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 0, 0, -1, 2, 2, 2, -1, 4, 4, 4, -1, 6, 6, 6, -1));
    const __m256i spread_second = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(8, 8, 8, -1, 10, 10, 10, -1, 12, 12, 12, -1, 14, 14, 14, -1));
    for (std::size_t s = 0; s < steps; ++s) {
        const auto* from = reinterpret_cast<const __m256i*>(source + s * kStep * kPixelBytes);
        auto* to = reinterpret_cast<__m256i*>(destination + s * kStep * kPixelBytes);
        _mm_prefetch(reinterpret_cast<const char*>(from) + kPrefetchAhead, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(to) + kPrefetchAhead, _MM_HINT_T0);
        const __m256i grey = grey_levels(_mm256_loadu_si256(from), _mm256_loadu_si256(from + 1));
        const __m256i first =
            tinted<kRaise, kLower>(_mm256_shuffle_epi8(grey, spread_first), raise, lower);
        const __m256i second =
            tinted<kRaise, kLower>(_mm256_shuffle_epi8(grey, spread_second), raise, lower);
        // Whole pixels are stored, so the destination alpha goes back as it was loaded.
        _mm256_storeu_si256(to, _mm256_blendv_epi8(first, _mm256_loadu_si256(to), alpha));
        _mm256_storeu_si256(to + 1, _mm256_blendv_epi8(second, _mm256_loadu_si256(to + 1), alpha));
    }
}

}  // namespace

void process_avx2(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                  Tint tint) {
    const SaturatingTint saturating = saturating_tint(tint);
    const std::size_t steps = pixels / kStep;
    if (saturating.raise != 0 && saturating.lower != 0) {
        filter_steps<true, true>(destination, source, steps, saturating);
    } else if (saturating.raise != 0) {
        filter_steps<true, false>(destination, source, steps, saturating);
    } else if (saturating.lower != 0) {
        filter_steps<false, true>(destination, source, steps, saturating);
    } else {
        filter_steps<false, false>(destination, source, steps, saturating);
    }
    const std::size_t whole = steps * kStep;
    if (whole < pixels) {
        filter_tail<kStep>(process_avx2, destination + whole * kPixelBytes,
                           source + whole * kPixelBytes, pixels - whole, tint);
    }
}

}  // namespace varnelle::filter

#undef VARNELLE_AVX2

#endif
