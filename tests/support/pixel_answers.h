// SPDX-License-Identifier: MIT
// Single pixels and what the filter makes of them. Free of the C++ library, so that hosts built
// without one (the MSVC-ABI host) check the same pixels as the GoogleTest suites.
#ifndef VARNELLE_TESTS_PIXEL_ANSWERS_H
#define VARNELLE_TESTS_PIXEL_ANSWERS_H

#include <cstdint>

namespace varnelle::test {

inline constexpr double kInitialColor = 1327728.0;  // 0x144270, offsets -16, -62, -108
inline constexpr double kNeutralColor = 8421504.0;  // 0x808080, offsets 0, 0, 0

struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    bool operator==(const Rgb&) const = default;
};

struct PixelCase {
    Rgb source;
    double color;
    Rgb expected;
};

// Three colours, each with pixels whose answer a wrong slot, argument order or rounding would
// change.
inline constexpr PixelCase kPixelsEveryHostChecks[] = {
    {{255, 255, 255}, kNeutralColor, {255, 255, 255}},
    // Where the mixed precision decides: all-double gives 173 and 101.
    {{45, 128, 244}, kNeutralColor, {174, 174, 174}},
    {{77, 28, 61}, kNeutralColor, {102, 102, 102}},
    {{255, 255, 255}, kInitialColor, {239, 193, 147}},
    {{0, 0, 0}, kInitialColor, {0, 0, 0}},
    {{0, 255, 0}, kInitialColor, {199, 153, 107}},
    // A pixel of grey level 128 takes exactly the chosen colour.
    {{0, 86, 40}, 0x123456, {0x56, 0x34, 0x12}},
    {{255, 255, 255}, 0x123456, {213, 179, 145}},
};

}  // namespace varnelle::test

#endif
