// SPDX-License-Identifier: MIT
// Decoding the packed colour (0x00BBGGRR) that a host puts into PluginParameter::value.
#ifndef VARNELLE_FILTER_PACKED_COLOR_H
#define VARNELLE_FILTER_PACKED_COLOR_H

#include <cstdint>
#include <limits>

namespace varnelle::filter {

// Truncates toward zero like the x86 conversion instruction does, including its answer for NaN and
// out-of-range values (the most negative int32). A plain cast would be undefined behaviour there.
constexpr std::int32_t truncate_to_int32(double value) {
    // Both bounds are exact doubles; NaN fails both comparisons.
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

struct DecodedColor {
    std::int32_t red;
    std::int32_t green;
    std::int32_t blue;  // 0-255 in range; bits 16-31 unmasked beyond it, so up to 65535
};

constexpr DecodedColor decode_packed_color(double value) {
    const std::int32_t t = truncate_to_int32(value);
    const auto bits = static_cast<std::uint32_t>(t);
    return DecodedColor{
        static_cast<std::int32_t>(bits & 0xFFu),
        static_cast<std::int32_t>((bits >> 8) & 0xFFu),
        static_cast<std::int32_t>(bits >> 16),
    };
}

}  // namespace varnelle::filter

#endif
