// SPDX-License-Identifier: MIT
// The AVX-512 kernel (F and BW, with FMA): sixteen pixels per step. The grey level comes from the
// single-precision estimate of grey_estimate.h; a block with a pixel near a step takes
// grey_level's own sequence instead. Only these functions are compiled for AVX-512; the library
// around them stays baseline.
#include "filter/kernels.h"

#if defined(__x86_64__)

// GCC 12's AVX-512 intrinsics leave their unused lanes deliberately undefined, which its own
// -W(maybe-)uninitialized then reports wherever they are inlined (fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "filter/filter.h"
#include "filter/grey_estimate.h"
#include "filter/grey_level.h"
#include "filter/saturating_tint.h"

#define VARNELLE_AVX512 gnu::target("avx512f,avx512bw,avx2,fma")

namespace varnelle::filter {
namespace {

constexpr std::size_t kLanes = 16;
constexpr std::uint64_t kColourBytes = 0x7777777777777777u;  // bytes 0-2 of every pixel
constexpr int kAlphaBits = static_cast<int>(0xFF000000u);
// vpternlogd truth table for (a & c) | b: a destination, b colour, c the alpha mask.
constexpr int kAlphaFromAColourFromB = 0xEC;

// Byte k of every pixel, in the low byte of its 32-bit lane (vpshufb picks within 128 bits; -1
// clears).
[[VARNELLE_AVX512]] __m512i byte_picker(char k) {
    return _mm512_broadcast_i32x4(_mm_setr_epi8(k, -1, -1, -1, static_cast<char>(k + 4), -1, -1, -1,
                                                static_cast<char>(k + 8), -1, -1, -1,
                                                static_cast<char>(k + 12), -1, -1, -1));
}

// ---- grey_level's own sequence, for blocks with a pixel near a step ----

// The root of the luma of eight pixels, as grey_level takes it.
[[VARNELLE_AVX512]] __m256 exact_root(__m256 green, __m256 red, __m256 blue) {
    __m512d sum = _mm512_mul_pd(_mm512_cvtps_pd(green), _mm512_set1_pd(kGreenWeight));
    sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_cvtps_pd(red), _mm512_set1_pd(kRedWeight)));
    sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_cvtps_pd(blue), _mm512_set1_pd(kBlueWeight)));
    const __m256 luma = _mm512_cvtpd_ps(sum);
    return _mm512_cvtpd_ps(_mm512_sqrt_pd(_mm512_cvtps_pd(luma)));
}

[[VARNELLE_AVX512]] __m256 upper_half(__m512 v) {
    return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}

// Out of line: rare, and it would crowd the loop's registers.
[[gnu::noinline, VARNELLE_AVX512]] __m512i exact_grey(__m512i green, __m512i red, __m512i blue) {
    const __m512 scale = _mm512_set1_ps(kChannelScale);
    const __m512 g = _mm512_div_ps(_mm512_cvtepi32_ps(green), scale);
    const __m512 r = _mm512_div_ps(_mm512_cvtepi32_ps(red), scale);
    const __m512 b = _mm512_div_ps(_mm512_cvtepi32_ps(blue), scale);
    const __m256 low =
        exact_root(_mm512_castps512_ps256(g), _mm512_castps512_ps256(r), _mm512_castps512_ps256(b));
    const __m256 high = exact_root(upper_half(g), upper_half(r), upper_half(b));
    const __m512 root = _mm512_castpd_ps(_mm512_insertf64x4(
        _mm512_castpd256_pd512(_mm256_castps_pd(low)), _mm256_castps_pd(high), 1));
    // The roots are within [0, 1], so the products are within [0, 255] and convert exactly.
    return _mm512_cvttps_epi32(_mm512_mul_ps(root, scale));
}

// ---- The estimate ----

// The grey levels of sixteen pixels, one per 32-bit lane. Inlined, so that its constants stay in
// registers across the loop.
[[gnu::always_inline, VARNELLE_AVX512]] inline __m512i grey_levels(__m512i pixels) {
    const __m512i blue = _mm512_and_si512(pixels, _mm512_set1_epi32(0xFF));
    const __m512i green = _mm512_shuffle_epi8(pixels, byte_picker(1));
    const __m512i red = _mm512_shuffle_epi8(pixels, byte_picker(2));
    __m512 q = _mm512_mul_ps(_mm512_cvtepi32_ps(blue), _mm512_set1_ps(kEstimateBlue));
    q = _mm512_fmadd_ps(_mm512_cvtepi32_ps(red), _mm512_set1_ps(kEstimateRed), q);
    q = _mm512_fmadd_ps(_mm512_cvtepi32_ps(green), _mm512_set1_ps(kEstimateGreen), q);
    const __m512 estimate = _mm512_sqrt_ps(q);
    // The estimate is below 256, so both conversions are in range.
    const __m512i grey = _mm512_cvttps_epi32(estimate);
    const __m512i low = _mm512_cvttps_epi32(_mm512_mul_ps(estimate, _mm512_set1_ps(kEstimateLow)));
    const __mmask16 white =
        _mm512_cmp_ps_mask(estimate, _mm512_set1_ps(kEstimateWhite), _CMP_GE_OQ);
    const __mmask16 unsure =
        _mm512_mask_cmpneq_epi32_mask(static_cast<__mmask16>(~white), grey, low);
    if (unsure != 0) [[unlikely]] {
        return exact_grey(green, red, blue);
    }
    return grey;
}

// Sixteen filtered pixels with alpha 0.
[[gnu::always_inline, VARNELLE_AVX512]] inline __m512i filtered(__m512i pixels, __m512i raise,
                                                                __m512i lower) {
    // The grey level, from byte 0 of each lane into bytes 0-2.
    const __m512i spread = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1));
    const __m512i grey3 = _mm512_shuffle_epi8(grey_levels(pixels), spread);
    return _mm512_adds_epu8(_mm512_subs_epu8(grey3, lower), raise);
}

}  // namespace

[[VARNELLE_AVX512]] void process_avx512(std::uint8_t* destination, const std::uint8_t* source,
                                        std::size_t pixels, Tint tint) {
    const SaturatingTint saturating = saturating_tint(tint);
    const __m512i raise = _mm512_set1_epi32(static_cast<int>(saturating.raise));
    const __m512i lower = _mm512_set1_epi32(static_cast<int>(saturating.lower));
    const __m512i alpha = _mm512_set1_epi32(kAlphaBits);
    const std::size_t whole = pixels / kLanes * kLanes;
    for (std::size_t i = 0; i < whole; i += kLanes) {
        const std::uint8_t* from = source + i * kPixelBytes;
        std::uint8_t* to = destination + i * kPixelBytes;
        // The hardware prefetcher alone falls behind on large images here (0.83 against 0.95 of
        // memcpy's speed, median of 7 runs on an AMD EPYC).
        _mm_prefetch(reinterpret_cast<const char*>(from) + kPrefetchAhead, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(to) + kPrefetchAhead, _MM_HINT_T0);
        const __m512i colour = filtered(_mm512_loadu_si512(from), raise, lower);
        // A whole store that puts back the destination alpha just loaded: a byte-masked store
        // runs at half the speed on large images.
        const __m512i kept = _mm512_loadu_si512(to);
        _mm512_storeu_si512(to,
                            _mm512_ternarylogic_epi32(kept, colour, alpha, kAlphaFromAColourFromB));
    }
    if (whole < pixels) {
        // Masked-off lanes are neither read nor written and cannot fault.
        const std::size_t rest = pixels - whole;
        const __m512i in = _mm512_maskz_loadu_epi32(static_cast<__mmask16>((1u << rest) - 1u),
                                                    source + whole * kPixelBytes);
        const std::uint64_t lanes = (1ull << (rest * kPixelBytes)) - 1u;
        _mm512_mask_storeu_epi8(destination + whole * kPixelBytes, kColourBytes & lanes,
                                filtered(in, raise, lower));
    }
}

}  // namespace varnelle::filter

#undef VARNELLE_AVX512

#endif
