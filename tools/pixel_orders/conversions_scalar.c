/* SPDX-License-Identifier: MIT */
/* The reference conversions, byte by byte: every vector set must give exactly these bytes. */
#include "conversions.h"

/* Converts pixels one at a time between 3 and 4 bytes, or between byte orders, so a count of zero
   touches nothing. The SSSE3 versions finish with these loops for the pixels left after their last
   full vector step. The swap reads a whole pixel before writing it, because filter_part also runs
   it with destination equal to source. */
void scalar_swap_red_blue(uint8_t* destination, const uint8_t* source, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t b0 = source[4 * i];
        const uint8_t b1 = source[4 * i + 1];
        const uint8_t b2 = source[4 * i + 2];
        const uint8_t b3 = source[4 * i + 3];
        destination[4 * i] = b2;
        destination[4 * i + 1] = b1;
        destination[4 * i + 2] = b0;
        destination[4 * i + 3] = b3;
    }
}

void scalar_widen(uint8_t* destination, const uint8_t* source, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        destination[4 * i] = source[3 * i];
        destination[4 * i + 1] = source[3 * i + 1];
        destination[4 * i + 2] = source[3 * i + 2];
        /* Cleared as the vector shuffles do with index 0x80, so the outputs match. */
        destination[4 * i + 3] = 0;
    }
}

void scalar_widen_reversed(uint8_t* destination, const uint8_t* source, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        /* Pixel 1 takes source bytes 5, 4, 3 into destination bytes 4, 5, 6. */
        destination[4 * i] = source[3 * i + 2];
        destination[4 * i + 1] = source[3 * i + 1];
        destination[4 * i + 2] = source[3 * i];
        destination[4 * i + 3] = 0;
    }
}

void scalar_narrow(uint8_t* destination, const uint8_t* source, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        /* Byte 3 is dropped: pixel 1 moves from bytes 4-6 to bytes 3-5. */
        destination[3 * i] = source[4 * i];
        destination[3 * i + 1] = source[4 * i + 1];
        destination[3 * i + 2] = source[4 * i + 2];
    }
}

void scalar_narrow_reversed(uint8_t* destination, const uint8_t* source, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        /* In place, this would overwrite pixel 0's first byte before it is read below. */
        destination[3 * i] = source[4 * i + 2];
        destination[3 * i + 1] = source[4 * i + 1];
        destination[3 * i + 2] = source[4 * i];
    }
}
