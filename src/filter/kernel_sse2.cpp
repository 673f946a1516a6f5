// SPDX-License-Identifier: MIT
// The SSE2 kernel, for every x86-64 CPU: four pixels per step, two in each double register.
#include "filter/kernels.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include "filter/filter.h"
#include "filter/grey_level.h"
#include "filter/saturating_tint.h"

namespace varnelle::filter {
namespace {

constexpr std::size_t kLanes = 4;

// The root of the luma of two pixels, in the low two floats; the same steps as grey_level.
__m128 root_of_luma(__m128 green, __m128 red, __m128 blue) {
    __m128d sum = _mm_mul_pd(_mm_cvtps_pd(green), _mm_set1_pd(kGreenWeight));
    sum = _mm_add_pd(sum, _mm_mul_pd(_mm_cvtps_pd(red), _mm_set1_pd(kRedWeight)));
    sum = _mm_add_pd(sum, _mm_mul_pd(_mm_cvtps_pd(blue), _mm_set1_pd(kBlueWeight)));
    const __m128 luma = _mm_cvtpd_ps(sum);
    return _mm_cvtpd_ps(_mm_sqrt_pd(_mm_cvtps_pd(luma)));
}

__m128 channel(__m128i pixels, int shift) {
    const __m128i byte = _mm_and_si128(_mm_srli_epi32(pixels, shift), _mm_set1_epi32(0xFF));
    return _mm_div_ps(_mm_cvtepi32_ps(byte), _mm_set1_ps(kChannelScale));
}

// Four filtered pixels with alpha 0.
__m128i filter_block(__m128i pixels, __m128i raise, __m128i lower) {
    const __m128 green = channel(pixels, 8);
    const __m128 red = channel(pixels, 16);
    const __m128 blue = channel(pixels, 0);
    const __m128 low = root_of_luma(green, red, blue);
    const __m128 high = root_of_luma(_mm_movehl_ps(green, green), _mm_movehl_ps(red, red),
                                     _mm_movehl_ps(blue, blue));
    // The roots are within [0, 1], so the products are within [0, 255] and convert exactly.
    const __m128i grey =
        _mm_cvttps_epi32(_mm_mul_ps(_mm_movelh_ps(low, high), _mm_set1_ps(kChannelScale)));
    const __m128i grey3 =
        _mm_or_si128(_mm_or_si128(grey, _mm_slli_epi32(grey, 8)), _mm_slli_epi32(grey, 16));
    return _mm_adds_epu8(_mm_subs_epu8(grey3, lower), raise);
}

}  // namespace

void process_sse2(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                  Tint tint) {
    // The last (or only) one to three pixels take the scalar steps: fewer instructions than a
    // block on the stack.
    const std::size_t blocks = pixels / kLanes * kLanes;
    if (blocks < pixels) {
        process_scalar(destination + blocks * kPixelBytes, source + blocks * kPixelBytes,
                       pixels - blocks, tint);
    }
    if (blocks == 0) {
        return;
    }
    const SaturatingTint saturating = saturating_tint(tint);
    const __m128i raise = _mm_set1_epi32(static_cast<int>(saturating.raise));
    const __m128i lower = _mm_set1_epi32(static_cast<int>(saturating.lower));
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (std::size_t i = 0; i < blocks; i += kLanes) {
        const std::size_t at = i * kPixelBytes;
        _mm_prefetch(reinterpret_cast<const char*>(source + at) + kPrefetchAhead, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(destination + at) + kPrefetchAhead, _MM_HINT_T0);
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at));
        const __m128i out = filter_block(in, raise, lower);
        // Whole pixels are stored, so the destination alpha goes back as it was loaded.
        const __m128i kept = _mm_and_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination + at)), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + at), _mm_or_si128(out, kept));
    }
}

}  // namespace varnelle::filter

#endif
