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

// The luma of eight pixels in single precision, four per half.
struct Luma {
    __m128 low;
    __m128 high;
};

[[gnu::target("avx2")]] __m128 luma_of(__m128 green, __m128 red, __m128 blue) {
    __m256d sum = _mm256_mul_pd(_mm256_cvtps_pd(green), _mm256_set1_pd(kGreenWeight));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_cvtps_pd(red), _mm256_set1_pd(kRedWeight)));
    sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_cvtps_pd(blue), _mm256_set1_pd(kBlueWeight)));
    return _mm256_cvtpd_ps(sum);
}

[[gnu::target("avx2")]] __m256 channel(__m256i pixels, int shift) {
    const __m256i byte =
        _mm256_and_si256(_mm256_srli_epi32(pixels, shift), _mm256_set1_epi32(0xFF));
    return _mm256_div_ps(_mm256_cvtepi32_ps(byte), _mm256_set1_ps(kChannelScale));
}

// Steps 1 to 5 of grey_level.
[[gnu::target("avx2")]] Luma luma_of(const std::uint8_t* source) {
    _mm_prefetch(reinterpret_cast<const char*>(source) + kPrefetchAhead, _MM_HINT_T0);
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
    const __m256 green = channel(pixels, 8);
    const __m256 red = channel(pixels, 16);
    const __m256 blue = channel(pixels, 0);
    return Luma{luma_of(_mm256_castps256_ps128(green), _mm256_castps256_ps128(red),
                        _mm256_castps256_ps128(blue)),
                luma_of(_mm256_extractf128_ps(green, 1), _mm256_extractf128_ps(red, 1),
                        _mm256_extractf128_ps(blue, 1))};
}

[[gnu::target("avx2")]] __m128 root_of(__m128 luma) {
    return _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_cvtps_pd(luma)));
}

// The rest of grey_level and the tint, stored over eight pixels. Whole pixels are stored, so the
// destination alpha goes back as it was loaded.
[[gnu::target("avx2")]] void store_filtered(std::uint8_t* destination, Luma luma, __m256i raise,
                                            __m256i lower) {
    const __m256 root =
        _mm256_insertf128_ps(_mm256_castps128_ps256(root_of(luma.low)), root_of(luma.high), 1);
    // The roots are within [0, 1], so the products are within [0, 255] and convert exactly.
    const __m256i grey = _mm256_cvttps_epi32(_mm256_mul_ps(root, _mm256_set1_ps(kChannelScale)));
    const __m256i grey3 = _mm256_or_si256(_mm256_or_si256(grey, _mm256_slli_epi32(grey, 8)),
                                          _mm256_slli_epi32(grey, 16));
    const __m256i colour = _mm256_adds_epu8(_mm256_subs_epu8(grey3, lower), raise);
    auto* at = reinterpret_cast<__m256i*>(destination);
    _mm_prefetch(reinterpret_cast<const char*>(destination) + kPrefetchAhead, _MM_HINT_T0);
    const __m256i alpha =
        _mm256_and_si256(_mm256_loadu_si256(at), _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
    _mm256_storeu_si256(at, _mm256_or_si256(colour, alpha));
}

}  // namespace

[[gnu::target("avx2")]] void process_avx2(std::uint8_t* destination, const std::uint8_t* source,
                                          std::size_t pixels, Tint tint) {
    const std::size_t whole = pixels / kLanes * kLanes;
    if (whole != 0) {
        const SaturatingTint saturating = saturating_tint(tint);
        const __m256i raise = _mm256_set1_epi32(static_cast<int>(saturating.raise));
        const __m256i lower = _mm256_set1_epi32(static_cast<int>(saturating.lower));
        // One block ahead: the next block's divisions are issued before this block's square roots,
        // which keeps the shared divider busier (about 10% faster). The next block is read before
        // this one is written; they don't overlap, so in place stays exact.
        Luma current = luma_of(source);
        for (std::size_t i = 0; i < whole; i += kLanes) {
            Luma next = current;
            if (i + kLanes < whole) {
                next = luma_of(source + (i + kLanes) * kPixelBytes);
            }
            store_filtered(destination + i * kPixelBytes, current, raise, lower);
            current = next;
        }
    }
    if (whole < pixels) {
        filter_tail<kLanes>(process_avx2, destination + whole * kPixelBytes,
                            source + whole * kPixelBytes, pixels - whole, tint);
    }
}

}  // namespace varnelle::filter

#endif
