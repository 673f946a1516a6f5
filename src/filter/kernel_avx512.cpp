// SPDX-License-Identifier: MIT
// The AVX-512 kernel (F and BW): sixteen pixels per step, eight in each double register. Masked
// loads and stores handle the last pixels and leave alpha unwritten. Only these functions are
// compiled for AVX-512; the library around them stays baseline.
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
#include "filter/grey_level.h"
#include "filter/saturating_tint.h"

namespace varnelle::filter {
namespace {

constexpr std::size_t kLanes = 16;
constexpr std::uint64_t kColourBytes = 0x7777777777777777u;  // bytes 0-2 of every pixel

// The luma of sixteen pixels in single precision, eight per half.
struct Luma {
    __m256 low;
    __m256 high;
};

[[gnu::target("avx512f,avx512bw")]] __m256 luma_of(__m256 green, __m256 red, __m256 blue) {
    __m512d sum = _mm512_mul_pd(_mm512_cvtps_pd(green), _mm512_set1_pd(kGreenWeight));
    sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_cvtps_pd(red), _mm512_set1_pd(kRedWeight)));
    sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_cvtps_pd(blue), _mm512_set1_pd(kBlueWeight)));
    return _mm512_cvtpd_ps(sum);
}

[[gnu::target("avx512f,avx512bw")]] __m512 channel(__m512i pixels, unsigned shift) {
    const __m512i byte =
        _mm512_and_si512(_mm512_srli_epi32(pixels, shift), _mm512_set1_epi32(0xFF));
    return _mm512_div_ps(_mm512_cvtepi32_ps(byte), _mm512_set1_ps(kChannelScale));
}

[[gnu::target("avx512f,avx512bw")]] __m256 upper_half(__m512 v) {
    return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}

// Steps 1 to 5 of grey_level.
[[gnu::target("avx512f,avx512bw")]] Luma luma_of(__m512i pixels) {
    const __m512 green = channel(pixels, 8);
    const __m512 red = channel(pixels, 16);
    const __m512 blue = channel(pixels, 0);
    return Luma{luma_of(_mm512_castps512_ps256(green), _mm512_castps512_ps256(red),
                        _mm512_castps512_ps256(blue)),
                luma_of(upper_half(green), upper_half(red), upper_half(blue))};
}

[[gnu::target("avx512f,avx512bw")]] __m256 root_of(__m256 luma) {
    return _mm512_cvtpd_ps(_mm512_sqrt_pd(_mm512_cvtps_pd(luma)));
}

// The rest of grey_level and the tint: sixteen filtered pixels with alpha 0.
[[gnu::target("avx512f,avx512bw")]] __m512i filtered(Luma luma, __m512i raise, __m512i lower) {
    const __m512 root = _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(root_of(luma.low))),
                           _mm256_castps_pd(root_of(luma.high)), 1));
    // The roots are within [0, 1], so the products are within [0, 255] and convert exactly.
    const __m512i grey = _mm512_cvttps_epi32(_mm512_mul_ps(root, _mm512_set1_ps(kChannelScale)));
    const __m512i grey3 = _mm512_or_si512(_mm512_or_si512(grey, _mm512_slli_epi32(grey, 8)),
                                          _mm512_slli_epi32(grey, 16));
    return _mm512_adds_epu8(_mm512_subs_epu8(grey3, lower), raise);
}

// Pixels `first` onward, at most sixteen; masked-off lanes are neither read nor written and cannot
// fault.
[[gnu::target("avx512f,avx512bw")]] __m512i load_block(const std::uint8_t* source,
                                                       std::size_t first, std::size_t pixels) {
    const std::size_t count = pixels - first < kLanes ? pixels - first : kLanes;
    const std::uint8_t* at = source + first * kPixelBytes;
    _mm_prefetch(reinterpret_cast<const char*>(at) + kPrefetchAhead, _MM_HINT_T0);
    return _mm512_maskz_loadu_epi32(static_cast<__mmask16>((1u << count) - 1u), at);
}

[[gnu::target("avx512f,avx512bw")]] void store_block(std::uint8_t* destination, std::size_t first,
                                                     std::size_t pixels, __m512i block) {
    const std::size_t count = pixels - first < kLanes ? pixels - first : kLanes;
    const std::uint64_t lanes = count == kLanes ? ~0ull : (1ull << (count * kPixelBytes)) - 1u;
    std::uint8_t* at = destination + first * kPixelBytes;
    _mm_prefetch(reinterpret_cast<const char*>(at) + kPrefetchAhead, _MM_HINT_T0);
    _mm512_mask_storeu_epi8(at, kColourBytes & lanes, block);
}

}  // namespace

[[gnu::target("avx512f,avx512bw")]] void process_avx512(std::uint8_t* destination,
                                                        const std::uint8_t* source,
                                                        std::size_t pixels, Tint tint) {
    if (pixels == 0) {
        return;
    }
    const SaturatingTint saturating = saturating_tint(tint);
    const __m512i raise = _mm512_set1_epi32(static_cast<int>(saturating.raise));
    const __m512i lower = _mm512_set1_epi32(static_cast<int>(saturating.lower));
    // One block ahead: the next block's divisions are issued before this block's square roots,
    // which keeps the shared divider busier (about 10% faster). The next block is read before
    // this one is written; they don't overlap, so in place stays exact.
    Luma current = luma_of(load_block(source, 0, pixels));
    for (std::size_t i = 0; i < pixels; i += kLanes) {
        Luma next = current;
        if (i + kLanes < pixels) {
            next = luma_of(load_block(source, i + kLanes, pixels));
        }
        store_block(destination, i, pixels, filtered(current, raise, lower));
        current = next;
    }
}

}  // namespace varnelle::filter

#endif
