/* SPDX-License-Identifier: MIT */
/* The conversion sets of this build, and which of them the processor runs. */
#include "conversions.h"

const PixelConversions kConversionSets[] = {
    {"scalar", scalar_swap_red_blue, scalar_widen, scalar_widen_reversed, scalar_narrow,
     scalar_narrow_reversed},
#ifdef VARNELLE_PIXELS_X86
    {"ssse3", ssse3_swap_red_blue, ssse3_widen, ssse3_widen_reversed, ssse3_narrow,
     ssse3_narrow_reversed},
    {"avx2", avx2_swap_red_blue, avx2_widen, avx2_widen_reversed, avx2_narrow,
     avx2_narrow_reversed},
#endif
};
const int32_t kConversionSetCount = (int32_t)(sizeof kConversionSets / sizeof kConversionSets[0]);

int conversion_set_supported(int32_t index) {
    if (index < 0 || index >= kConversionSetCount) {
        return 0;
    }
#ifdef VARNELLE_PIXELS_X86
    /* GCC's and clang's answers include the operating system's saving of the AVX registers. */
    if (index == 1) {
        return __builtin_cpu_supports("ssse3") != 0;
    }
    if (index == 2) {
        return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("ssse3") != 0;
    }
#endif
    return 1;
}
