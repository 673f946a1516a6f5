// SPDX-License-Identifier: MIT
#include "codec/image.h"

#include <cstdlib>
#include <limits>
#include <new>
#include <string>

namespace varnelle::plughost {

// Turns a stated width and height into a pixel buffer, refusing bad sizes before requesting memory
// for it. Both allocators reach this check through sized_image, so their byte counts stay within
// 2^31 and the narrowing to 32 bits loses nothing. A failed pixel allocation surfaces as FileError
// too, like a refused size. The opacity scan stands apart and only reads a borrowed view.
void check_image_size(std::uint64_t width, std::uint64_t height, std::string_view what) {
    if (width == 0 || height == 0) {
        throw FileError(std::string(what) + " has no pixels");
    }
    // Divide rather than multiply: the product of two 32-bit header fields can exceed 2^64 / 4.
    if (width > kMaxPixels / height) {
        throw FileError(std::string(what) + " of " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels exceeds the limit of 2^29 pixels");
    }
    // Still needed after the pixel limit: 2^29 x 1 passes that one, but its row would take 2^31
    // bytes, one more than a signed 32-bit stride holds.
    if (width > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) / 4) {
        throw FileError(std::string(what) + " row of " + std::to_string(width) +
                        " pixels is too wide");
    }
}

namespace {

Image sized_image(std::uint64_t width, std::uint64_t height) {
    check_image_size(width, height);
    Image image;
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    return image;
}

[[noreturn]] void out_of_memory(std::uint64_t width, std::uint64_t height) {
    throw FileError("not enough memory for " + std::to_string(width) + " x " +
                    std::to_string(height) + " pixels");
}

}  // namespace

bool every_alpha_opaque(PixelView image) {
    const std::uint8_t* p = image.pixels;
    // Packed rows let one index run over the whole image; with no pixels the answer is true.
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < count; ++i) {
        if (p[i * 4 + 3] != 255)
            return false;
    }
    return true;
}

Image allocate_image(std::uint64_t width, std::uint64_t height) {
    Image image = sized_image(width, height);
    image.pixels.reset(new (std::nothrow) std::uint8_t[image.stride() * height]);
    if (!image.pixels)
        out_of_memory(width, height);
    return image;
}

Image allocate_blank_image(std::uint64_t width, std::uint64_t height) {
    Image image = sized_image(width, height);
    auto* pixels = static_cast<std::uint8_t*>(std::calloc(image.stride() * height, 1));
    if (pixels == nullptr)
        out_of_memory(width, height);
    // Memory from calloc must go back through free, not the delete[] that shared_ptr would use by
    // default.
    image.pixels = std::shared_ptr<std::uint8_t[]>(pixels, [](std::uint8_t* p) { std::free(p); });
    return image;
}

}  // namespace varnelle::plughost
