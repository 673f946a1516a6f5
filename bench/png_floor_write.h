// SPDX-License-Identifier: MIT
// The PNG half of the codec floors: libpng writing BGRA pixels with the settings of plughost's own
// PNG writer (8-bit RGB, or RGBA when some alpha is below 255; the Up filter on every row; deflate
// level 5), on one thread.
#ifndef VARNELLE_BENCH_PNG_FLOOR_WRITE_H
#define VARNELLE_BENCH_PNG_FLOOR_WRITE_H

#include <png.h>

#include <cstdint>
#include <cstdio>

inline bool some_alpha_below_255(const std::uint8_t* bgra, std::size_t bytes) {
    for (std::size_t i = 3; i < bytes; i += 4) {
        if (bgra[i] != 255)
            return true;
    }
    return false;
}

struct PngFloorImage {
    const std::uint8_t* bgra;
    int width, height;
    bool alpha;
};

// libpng's errors jump back here; nothing this function changes lives across the jump.
inline bool encode_png_floor(png_structp png, png_infop info, std::FILE* file,
                             const PngFloorImage& image) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8,
                 image.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 5);
    png_write_info(png, info);
    png_set_bgr(png);
    if (!image.alpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);  // the fourth byte of each pixel left out
    const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.bgra + static_cast<std::size_t>(y) * stride);
    png_write_end(png, nullptr);
    return true;
}

// Returns whether the file was written whole.
inline bool write_png_floor(const char* path, const std::uint8_t* bgra, int width, int height) {
    const std::size_t bytes =
        static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height);
    const PngFloorImage image{bgra, width, height, some_alpha_below_255(bgra, bytes)};
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool encoded = encode_png_floor(png, info, file, image);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && encoded;
}

#endif
