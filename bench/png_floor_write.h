// SPDX-License-Identifier: MIT
// The PNG half of the codec floors: libpng writing BGRA pixels with the settings of plughost's own
// PNG writer (8-bit RGB, or RGBA when some alpha is below 255; the Up filter on every row; deflate
// level 5), on one thread.
#ifndef VARNELLE_BENCH_PNG_FLOOR_WRITE_H
#define VARNELLE_BENCH_PNG_FLOOR_WRITE_H

#include <png.h>

#include <cstdint>
#include <cstdio>

// Returns whether the file was written whole.
inline bool write_png_floor(const char* path, const std::uint8_t* bgra, int width, int height) {
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    bool alpha = false;
    for (std::size_t i = 3; i < bytes && !alpha; i += 4)
        alpha = bgra[i] != 255;
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 5);
    png_write_info(png, info);
    png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);  // the fourth byte of each pixel left out
    for (int y = 0; y < height; ++y)
        png_write_row(png, bgra + static_cast<std::size_t>(y) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

#endif
