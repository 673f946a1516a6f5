// SPDX-License-Identifier: MIT
#include "filter/filter.h"

namespace varnelle::filter {

void process_image(std::uint8_t* destination, const std::uint8_t* source, std::int32_t width,
                   std::int32_t height, double value) {
    const Tint tint = tint_from_value(value);
    if (width <= 0 || height <= 0) {
        return;
    }
    // In size_t: up to 2^29 pixels, whose byte count does not fit an int32.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    process_scalar(destination, source, pixels, tint);
}

}  // namespace varnelle::filter
