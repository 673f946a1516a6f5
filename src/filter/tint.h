// SPDX-License-Identifier: MIT
// The tint: how far the chosen colour lies from neutral grey, added to every grey level.
#ifndef VARNELLE_FILTER_TINT_H
#define VARNELLE_FILTER_TINT_H

#include <cstdint>

#include "filter/packed_color.h"

namespace varnelle::filter {

// Signed offsets per channel; a colour byte of 128 leaves its channel at the grey level.
struct Tint {
    std::int32_t red;
    std::int32_t green;
    std::int32_t blue;
};

inline constexpr std::int32_t kNeutral = 128;

constexpr Tint tint_from_value(double value) {
    const DecodedColor c = decode_packed_color(value);
    return Tint{c.red - kNeutral, c.green - kNeutral, c.blue - kNeutral};
}

// A grey level is 0-255 and an offset at most 65535 - 128 in size, so the sum cannot overflow.
constexpr std::uint8_t tint_channel(std::int32_t grey, std::int32_t offset) {
    const std::int32_t sum = grey + offset;
    return static_cast<std::uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
}

}  // namespace varnelle::filter

#endif
