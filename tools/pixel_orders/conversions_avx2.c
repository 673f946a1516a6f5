/* SPDX-License-Identifier: MIT */
/* The conversions with AVX2: vpshufb shuffles each 128-bit half alone, so 3-byte pixels are moved
 * to their half first (vpermd). Loads and stores stay within the n pixels given; a store may write
 * bytes past its own pixels only where the next store writes them again. Built with -mavx2; called
 * only where the processor has it. */
#include <immintrin.h>

#include "conversions.h"

#define Z (char)0x80
/* A test build plants a wrong index in one shuffle (VARNELLE_PIXELS_PLANTED_FAULT 2) to show
 * that the exactness test finds it. */
#if VARNELLE_PIXELS_PLANTED_FAULT == 2
#define NARROW_LAST 12, 14, 13
#else
#define NARROW_LAST 12, 13, 14
#endif

static inline __m256i load(const uint8_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
static inline void store(uint8_t* p, __m256i v) { _mm256_storeu_si256((__m256i*)p, v); }

/* The same 16-byte shuffle in both halves. */
#define HALVES(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

void avx2_swap_red_blue(uint8_t* destination, const uint8_t* source, size_t pixels) {
    const __m256i order = HALVES(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    size_t i = 0;
    for (; i + 32 <= pixels; i += 32) {
        const __m256i a = load(source + 4 * i);
        const __m256i b = load(source + 4 * i + 32);
        const __m256i c = load(source + 4 * i + 64);
        const __m256i d = load(source + 4 * i + 96);
        store(destination + 4 * i, _mm256_shuffle_epi8(a, order));
        store(destination + 4 * i + 32, _mm256_shuffle_epi8(b, order));
        store(destination + 4 * i + 64, _mm256_shuffle_epi8(c, order));
        store(destination + 4 * i + 96, _mm256_shuffle_epi8(d, order));
    }
    for (; i + 8 <= pixels; i += 8) {
        store(destination + 4 * i, _mm256_shuffle_epi8(load(source + 4 * i), order));
    }
    ssse3_swap_red_blue(destination + 4 * i, source + 4 * i, pixels - i);
}

/* 8 pixels from a 32-byte load of which 24 bytes are theirs: bytes 12-23 go to the upper half. */
static inline __m256i widen8(const uint8_t* source, __m256i order) {
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    return _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(load(source), halves), order);
}

/* The loads read 8 bytes past the pixels they widen: 3 more pixels must follow. */
static void widen_with(uint8_t* destination, const uint8_t* source, size_t pixels, __m256i order,
                       ConvertFn rest) {
    size_t i = 0;
    for (; i + 32 + 3 <= pixels; i += 32) {
        const __m256i a = widen8(source + 3 * i, order);
        const __m256i b = widen8(source + 3 * i + 24, order);
        const __m256i c = widen8(source + 3 * i + 48, order);
        const __m256i d = widen8(source + 3 * i + 72, order);
        store(destination + 4 * i, a);
        store(destination + 4 * i + 32, b);
        store(destination + 4 * i + 64, c);
        store(destination + 4 * i + 96, d);
    }
    for (; i + 8 + 3 <= pixels; i += 8) {
        store(destination + 4 * i, widen8(source + 3 * i, order));
    }
    rest(destination + 4 * i, source + 3 * i, pixels - i);
}

void avx2_widen(uint8_t* destination, const uint8_t* source, size_t pixels) {
    widen_with(destination, source, pixels,
               HALVES(0, 1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11, Z), ssse3_widen);
}

void avx2_widen_reversed(uint8_t* destination, const uint8_t* source, size_t pixels) {
    widen_with(destination, source, pixels,
               HALVES(2, 1, 0, Z, 5, 4, 3, Z, 8, 7, 6, Z, 11, 10, 9, Z), ssse3_widen_reversed);
}

/* 8 pixels to 24 bytes at the bottom of the vector: each half's 12, then side by side. */
static inline __m256i narrow8(const uint8_t* source, __m256i order) {
    const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(load(source), order), together);
}

/* Each store writes 8 bytes past its 24, which the next store writes again: 3 more pixels must
 * follow. */
static void narrow_with(uint8_t* destination, const uint8_t* source, size_t pixels, __m256i order,
                        ConvertFn rest) {
    size_t i = 0;
    for (; i + 8 + 3 <= pixels; i += 8) {
        store(destination + 3 * i, narrow8(source + 4 * i, order));
    }
    rest(destination + 3 * i, source + 4 * i, pixels - i);
}

void avx2_narrow(uint8_t* destination, const uint8_t* source, size_t pixels) {
    narrow_with(destination, source, pixels,
                HALVES(0, 1, 2, 4, 5, 6, 8, 9, 10, NARROW_LAST, Z, Z, Z, Z), ssse3_narrow);
}

void avx2_narrow_reversed(uint8_t* destination, const uint8_t* source, size_t pixels) {
    narrow_with(destination, source, pixels,
                HALVES(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, Z, Z, Z, Z), ssse3_narrow_reversed);
}
