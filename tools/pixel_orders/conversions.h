/* SPDX-License-Identifier: MIT */
/* The conversions between a caller's channel order and the BGRA that Process takes, one set per
 * instruction set, each converting n pixels. Byte 3 of a widened pixel is 0: Process never reads a
 * source's alpha. */
#ifndef VARNELLE_PIXEL_ORDERS_CONVERSIONS_H
#define VARNELLE_PIXEL_ORDERS_CONVERSIONS_H

#include <stddef.h>
#include <stdint.h>

typedef void (*ConvertFn)(uint8_t* destination, const uint8_t* source, size_t pixels);

typedef struct PixelConversions {
    const char* name;
    ConvertFn swap_red_blue;  /* 4 bytes to 4, bytes 0 and 2 exchanged; destination may be source */
    ConvertFn widen;          /* 3 bytes to 4, in their order */
    ConvertFn widen_reversed; /* 3 bytes to 4, bytes 0 and 2 exchanged */
    ConvertFn narrow;         /* 4 bytes to 3, byte 3 left out */
    ConvertFn narrow_reversed; /* 4 bytes to 3, bytes 0 and 2 exchanged */
} PixelConversions;

void scalar_swap_red_blue(uint8_t* destination, const uint8_t* source, size_t pixels);
void scalar_widen(uint8_t* destination, const uint8_t* source, size_t pixels);
void scalar_widen_reversed(uint8_t* destination, const uint8_t* source, size_t pixels);
void scalar_narrow(uint8_t* destination, const uint8_t* source, size_t pixels);
void scalar_narrow_reversed(uint8_t* destination, const uint8_t* source, size_t pixels);

#if defined(__x86_64__) || defined(_M_X64)
#define VARNELLE_PIXELS_X86 1
/* Each finishes the pixels that fill no whole vector with the narrower set's code. */
void ssse3_swap_red_blue(uint8_t* destination, const uint8_t* source, size_t pixels);
void ssse3_widen(uint8_t* destination, const uint8_t* source, size_t pixels);
void ssse3_widen_reversed(uint8_t* destination, const uint8_t* source, size_t pixels);
void ssse3_narrow(uint8_t* destination, const uint8_t* source, size_t pixels);
void ssse3_narrow_reversed(uint8_t* destination, const uint8_t* source, size_t pixels);
void avx2_swap_red_blue(uint8_t* destination, const uint8_t* source, size_t pixels);
void avx2_widen(uint8_t* destination, const uint8_t* source, size_t pixels);
void avx2_widen_reversed(uint8_t* destination, const uint8_t* source, size_t pixels);
void avx2_narrow(uint8_t* destination, const uint8_t* source, size_t pixels);
void avx2_narrow_reversed(uint8_t* destination, const uint8_t* source, size_t pixels);
#endif

/* The sets of this build, slowest first, and how many. */
extern const PixelConversions kConversionSets[];
extern const int32_t kConversionSetCount;
/* Whether this processor runs set `index`. */
int conversion_set_supported(int32_t index);

#endif
