// SPDX-License-Identifier: MIT
// The tint as byte patterns for vector kernels, which clamp with unsigned saturating byte
// arithmetic instead of 32-bit sums.
#ifndef VARNELLE_FILTER_SATURATING_TINT_H
#define VARNELLE_FILTER_SATURATING_TINT_H

#include <cstdint>

#include "filter/tint.h"

namespace varnelle::filter {

// One pixel's bytes (blue, green, red, alpha 0). For a grey level g in every colour byte,
// saturating(saturating(g - lower) + raise) is clamp(g + offset) per channel: at most one of the
// two is non-zero, and an offset beyond 255 either way clamps the same as 255 does.
struct SaturatingTint {
    std::uint32_t raise;
    std::uint32_t lower;
};

constexpr std::uint32_t clamp_to_byte(std::int32_t v) {
    return static_cast<std::uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

constexpr SaturatingTint saturating_tint(Tint tint) {
    return SaturatingTint{
        clamp_to_byte(tint.blue) | clamp_to_byte(tint.green) << 8 | clamp_to_byte(tint.red) << 16,
        clamp_to_byte(-tint.blue) | clamp_to_byte(-tint.green) << 8 |
            clamp_to_byte(-tint.red) << 16,
    };
}

}  // namespace varnelle::filter

#endif
