// SPDX-License-Identifier: MIT
#include "filter/filter.h"
#include "filter/kernels.h"

namespace varnelle::filter {

void process_image(std::uint8_t* destination, const std::uint8_t* source, std::int32_t width,
                   std::int32_t height, double value) {
    const Tint tint = tint_from_value(value);
    if (width <= 0 || height <= 0) {
        return;
    }
    // In size_t: up to 2^29 pixels, whose byte count does not fit an int32.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Asked on every call, as nothing is kept between calls, but for a few pixels not at all.
    const std::uint32_t features = pixels < kPixelsWorthAsking ? kBaselineFeatures : cpu_features();
    choose_kernel(features).run(destination, source, pixels, tint);
}

}  // namespace varnelle::filter
