/* SPDX-License-Identifier: MIT */
/* The conversions with SSSE3's byte shuffle (pshufb): 4 pixels of 4 bytes, or 16 of 3 bytes (three
 * vectors), a step. Loads and stores stay within the n pixels given. Built with -mssse3; called
 * only where the processor has it. */
#include <tmmintrin.h>

#include "conversions.h"

/* Index 0x80 writes a zero byte. A test build plants a wrong index in one shuffle
 * (VARNELLE_PIXELS_PLANTED_FAULT 1) to show that the exactness test finds it. */
#define Z (char)0x80
#if VARNELLE_PIXELS_PLANTED_FAULT == 1
#define WIDEN_REVERSED_LAST 9, 10, 11
#else
#define WIDEN_REVERSED_LAST 11, 10, 9
#endif

static inline __m128i load(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
static inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128((__m128i*)p, v); }

void ssse3_swap_red_blue(uint8_t* destination, const uint8_t* source, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const __m128i a = load(source + 4 * i);
        const __m128i b = load(source + 4 * i + 16);
        const __m128i c = load(source + 4 * i + 32);
        const __m128i d = load(source + 4 * i + 48);
        store(destination + 4 * i, _mm_shuffle_epi8(a, order));
        store(destination + 4 * i + 16, _mm_shuffle_epi8(b, order));
        store(destination + 4 * i + 32, _mm_shuffle_epi8(c, order));
        store(destination + 4 * i + 48, _mm_shuffle_epi8(d, order));
    }
    for (; i + 4 <= pixels; i += 4) {
        store(destination + 4 * i, _mm_shuffle_epi8(load(source + 4 * i), order));
    }
    scalar_swap_red_blue(destination + 4 * i, source + 4 * i, pixels - i);
}

/* 48 bytes in, 16 pixels out: pixels 0-3 are bytes 0-11 of a, 4-7 bytes 12-15 of a and 0-7 of b,
 * 8-11 bytes 8-15 of b and 0-3 of c, 12-15 bytes 4-15 of c. */
static inline void widen16(uint8_t* destination, const uint8_t* source, __m128i order) {
    const __m128i a = load(source);
    const __m128i b = load(source + 16);
    const __m128i c = load(source + 32);
    store(destination, _mm_shuffle_epi8(a, order));
    store(destination + 16, _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), order));
    store(destination + 32, _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), order));
    store(destination + 48, _mm_shuffle_epi8(_mm_srli_si128(c, 4), order));
}

void ssse3_widen(uint8_t* destination, const uint8_t* source, size_t pixels) {
    const __m128i order = _mm_setr_epi8(0, 1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11, Z);
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        widen16(destination + 4 * i, source + 3 * i, order);
    }
    scalar_widen(destination + 4 * i, source + 3 * i, pixels - i);
}

void ssse3_widen_reversed(uint8_t* destination, const uint8_t* source, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, Z, 5, 4, 3, Z, 8, 7, 6, Z, WIDEN_REVERSED_LAST, Z);
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        widen16(destination + 4 * i, source + 3 * i, order);
    }
    scalar_widen_reversed(destination + 4 * i, source + 3 * i, pixels - i);
}

/* 16 pixels in, 48 bytes out: each vector's 12 bytes, shifted together. */
static inline void narrow16(uint8_t* destination, const uint8_t* source, __m128i order) {
    const __m128i a = _mm_shuffle_epi8(load(source), order);
    const __m128i b = _mm_shuffle_epi8(load(source + 16), order);
    const __m128i c = _mm_shuffle_epi8(load(source + 32), order);
    const __m128i d = _mm_shuffle_epi8(load(source + 48), order);
    store(destination, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    store(destination + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    store(destination + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
}

void ssse3_narrow(uint8_t* destination, const uint8_t* source, size_t pixels) {
    const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, Z, Z, Z, Z);
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        narrow16(destination + 3 * i, source + 4 * i, order);
    }
    scalar_narrow(destination + 3 * i, source + 4 * i, pixels - i);
}

void ssse3_narrow_reversed(uint8_t* destination, const uint8_t* source, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, Z, Z, Z, Z);
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        narrow16(destination + 3 * i, source + 4 * i, order);
    }
    scalar_narrow_reversed(destination + 3 * i, source + 4 * i, pixels - i);
}
