// SPDX-License-Identifier: MIT
// Writes to standard output what the native scalar kernel makes of every colour, for each value
// given: per value, 256 blocks of 65,536 pixels, block `blue` holding green c >> 8, red c & 0xFF
// and alpha (c * 37 + blue) & 0xFF at pixel c, filtered into a destination filled with 0xA5.
// Usage: scalar_reference VALUE...   (each as strtod reads it: "nan" too)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter/filter.h"

int main(int argc, char** argv) {
    using namespace varnelle::filter;
    constexpr std::size_t kColors = 1 << 16;
    std::vector<std::uint8_t> source(kColors * kPixelBytes);
    std::vector<std::uint8_t> destination(source.size());
    for (int a = 1; a < argc; ++a) {
        const Tint tint = tint_from_value(std::strtod(argv[a], nullptr));
        for (std::size_t blue = 0; blue < 256; ++blue) {
            for (std::size_t c = 0; c < kColors; ++c) {
                std::uint8_t* pixel = &source[c * kPixelBytes];
                pixel[0] = static_cast<std::uint8_t>(blue);
                pixel[1] = static_cast<std::uint8_t>(c >> 8);
                pixel[2] = static_cast<std::uint8_t>(c);
                pixel[3] = static_cast<std::uint8_t>(c * 37 + blue);
            }
            std::memset(destination.data(), 0xA5, destination.size());
            process_scalar(destination.data(), source.data(), kColors, tint);
            if (std::fwrite(destination.data(), 1, destination.size(), stdout) !=
                destination.size()) {
                std::perror("scalar_reference");
                return 1;
            }
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
