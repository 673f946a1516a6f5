// SPDX-License-Identifier: MIT
// The grey level of one pixel: the square root of its Rec. 709 luma, scaled to 0-255.
#ifndef VARNELLE_FILTER_GREY_LEVEL_H
#define VARNELLE_FILTER_GREY_LEVEL_H

#include <cmath>
#include <cstdint>

namespace varnelle::filter {

// Rec. 709 (ITU-R BT.709) luma weights, applied to the stored 8-bit values (no linearisation).
inline constexpr double kGreenWeight = 0.7152;
inline constexpr double kRedWeight = 0.2126;
inline constexpr double kBlueWeight = 0.0722;
inline constexpr float kChannelScale = 255.0f;

// The mix of single and double steps is the contract: it decides the level wherever the exact value
// lies near a whole number (all-double gives 24 colours one lower, all-single 23 different). Each
// step must stay a separate IEEE operation: built with -ffp-contract=off, never fast-math.
// The value before the final truncation, within [0, 255].
inline float grey_product(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const float g = static_cast<float>(green) / kChannelScale;
    const float r = static_cast<float>(red) / kChannelScale;
    const float b = static_cast<float>(blue) / kChannelScale;
    double sum = static_cast<double>(g) * kGreenWeight;
    sum = sum + static_cast<double>(r) * kRedWeight;
    sum = sum + static_cast<double>(b) * kBlueWeight;
    const float luma = static_cast<float>(sum);
    const float root = static_cast<float>(std::sqrt(static_cast<double>(luma)));
    return root * kChannelScale;
}

inline std::int32_t grey_level(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // Within [0, 255], so the conversion is defined.
    return static_cast<std::int32_t>(grey_product(red, green, blue));
}

}  // namespace varnelle::filter

#endif
