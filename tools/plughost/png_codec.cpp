// SPDX-License-Identifier: MIT
#include "png_codec.h"

#include <png.h>

namespace varnelle::plughost {
namespace {

// Frees libpng's state on every path; after png_image_finish_read or an error that already
// happened, png_image_free does nothing.
struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;

    [[noreturn]] void fail(const char* what) const {
        throw FileError(std::string(what) + ": " + image.message);
    }
};

}  // namespace

Image read_png(std::span<const unsigned char> bytes) {
    PngImage png;
    if (png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()) == 0) {
        png.fail("bad PNG");
    }
    Image image = allocate_image(png.image.width, png.image.height);
    png.image.format = PNG_FORMAT_BGRA;
    // Otherwise 16-bit samples without a colour-space chunk are taken as linear light and
    // re-encoded, which brightens every mid-tone.
    png.image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    if (png_image_finish_read(&png.image, nullptr, image.pixels.get(),
                              static_cast<png_int_32>(image.stride()), nullptr) == 0) {
        png.fail("bad PNG");
    }
    return image;
}

void write_png(std::FILE* file, const Image& image) {
    PngImage png;
    png.image.width = static_cast<png_uint_32>(image.width);
    png.image.height = static_cast<png_uint_32>(image.height);
    png.image.format = PNG_FORMAT_BGRA;
    if (png_image_write_to_stdio(&png.image, file, 0, image.pixels.get(),
                                 static_cast<png_int_32>(image.stride()), nullptr) == 0) {
        png.fail("cannot write PNG");
    }
}

}  // namespace varnelle::plughost
