// SPDX-License-Identifier: MIT
// The AVX2 kernel: eight pixels per step, four in each double register. Only these functions are
// compiled for AVX2; the library around them stays baseline.
#include "filter/kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "filter/grey_level.h"
#include "filter/kernel_tail.h"
#include "filter/saturating_tint.h"

namespace varnelle::filter {
namespace {

constexpr std::size_t kLanes = 8;

// The root of the luma of four pixels; the same steps as grey_level.
[[gnu::target("avx2")]] __m128 root_of_luma(__m128 green, __m128 red, __m128 blue) {
    __m256d sum = _mm256_mul_pd(_mm256_cvtps_pd(green), _mm256_set1_pd(kGreenWeight));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_cvtps_pd(red), _mm256_set1_pd(kRedWeight)));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_cvtps_pd(blue), _mm256_set1_pd(kBlueWeight)));
    const __m128 luma = _mm256_cvtpd_ps(sum);
    return _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_cvtps_pd(luma)));
}

[[gnu::target("avx2")]] __m256 channel(__m256i pixels, int shift) {
    const __m256i byte =
        _mm256_and_si256(_mm256_srli_epi32(pixels, shift), _mm256_set1_epi32(0xFF));
    return _mm256_div_ps(_mm256_cvtepi32_ps(byte), _mm256_set1_ps(kChannelScale));
}

// Eight filtered pixels with alpha 0.
[[gnu::target("avx2")]] __m256i filter_block(__m256i pixels, __m256i raise, __m256i lower) {
    const __m256 green = channel(pixels, 8);
    const __m256 red = channel(pixels, 16);
    const __m256 blue = channel(pixels, 0);
    const __m128 low = root_of_luma(_mm256_castps256_ps128(green), _mm256_castps256_ps128(red),
                                    _mm256_castps256_ps128(blue));
    const __m128 high =
        root_of_luma(_mm256_extractf128_ps(green, 1), _mm256_extractf128_ps(red, 1),
                     _mm256_extractf128_ps(blue, 1));
    const __m256 root = _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
    // The roots are within [0, 1], so the products are within [0, 255] and convert exactly.
    const __m256i grey = _mm256_cvttps_epi32(_mm256_mul_ps(root, _mm256_set1_ps(kChannelScale)));
    const __m256i grey3 = _mm256_or_si256(_mm256_or_si256(grey, _mm256_slli_epi32(grey, 8)),
                                          _mm256_slli_epi32(grey, 16));
    return _mm256_adds_epu8(_mm256_subs_epu8(grey3, lower), raise);
}

}  // namespace

[[gnu::target("avx2")]] void process_avx2(std::uint8_t* destination, const std::uint8_t* source,
                                          std::size_t pixels, Tint tint) {
    const SaturatingTint saturating = saturating_tint(tint);
    const __m256i raise = _mm256_set1_epi32(static_cast<int>(saturating.raise));
    const __m256i lower = _mm256_set1_epi32(static_cast<int>(saturating.lower));
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    for (; i + kLanes <= pixels; i += kLanes) {
        const std::size_t at = i * kPixelBytes;
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + at));
        const __m256i out = filter_block(in, raise, lower);
        // Whole pixels are stored, so the destination alpha goes back as it was loaded.
        const __m256i kept = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(destination + at)), alpha);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + at),
                            _mm256_or_si256(out, kept));
    }
    if (i < pixels) {
        filter_tail<kLanes>(process_avx2, destination + i * kPixelBytes, source + i * kPixelBytes,
                            pixels - i, tint);
    }
}

}  // namespace varnelle::filter

#endif
