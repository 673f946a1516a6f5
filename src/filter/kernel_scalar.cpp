// SPDX-License-Identifier: MIT
#include "filter/filter.h"
#include "filter/grey_level.h"

namespace varnelle::filter {

void process_scalar(std::uint8_t* destination, const std::uint8_t* source, std::size_t pixels,
                    Tint tint) {
    for (std::size_t i = 0; i < pixels * kPixelBytes; i += kPixelBytes) {
        // All three source bytes are read before the destination pixel is written, which is what
        // makes destination == source safe.
        const std::uint8_t blue = source[i];
        const std::uint8_t green = source[i + 1];
        const std::uint8_t red = source[i + 2];
        const auto grey = static_cast<std::uint8_t>(grey_level(red, green, blue));
        destination[i] = grey;
        destination[i + 1] = grey;
        destination[i + 2] = grey;
    }
    for (std::size_t i = 0; i < pixels * kPixelBytes; i += kPixelBytes) {
        destination[i + 2] = tint_channel(destination[i + 2], tint.red);
        destination[i + 1] = tint_channel(destination[i + 1], tint.green);
        destination[i] = tint_channel(destination[i], tint.blue);
    }
}

}  // namespace varnelle::filter
