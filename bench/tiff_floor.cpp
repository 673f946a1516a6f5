// SPDX-License-Identifier: MIT
// The floor for plughost's TIFF to PNG: libtiff decoding an 8-bit RGB TIFF strip by strip, and
// libpng encoding the rows as plughost's PNG writer does (RGB, every row with the Up filter, zlib
// level 5), with no filter and nothing else. scripts/bench-host.sh times it beside plughost on the
// same file.
//
// Usage: tiff_floor INPUT.tif OUTPUT.png
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tiff_floor INPUT.tif OUTPUT.png\n");
        return 2;
    }
    TIFF* tiff = TIFFOpen(argv[1], "r");
    if (tiff == nullptr)
        return 1;
    std::uint32_t width = 0, height = 0, rows_per_strip = 0;
    std::uint16_t samples = 0, bits = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (samples != 3 || bits != 8 || TIFFIsTiled(tiff)) {
        std::fprintf(stderr, "tiff_floor: takes 8-bit RGB in strips\n");
        return 1;
    }
    const std::size_t row_bytes = std::size_t{width} * 3;
    std::vector<unsigned char> pixels(row_bytes * height);
    for (std::uint32_t strip = 0; strip < TIFFNumberOfStrips(tiff); ++strip) {
        const std::size_t at = std::size_t{strip} * rows_per_strip * row_bytes;
        if (TIFFReadEncodedStrip(tiff, strip, pixels.data() + at,
                                 static_cast<tmsize_t>(pixels.size() - at)) < 0) {
            return 1;
        }
    }
    TIFFClose(tiff);

    std::FILE* output = std::fopen(argv[2], "wb");
    if (output == nullptr)
        return 1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        return 1;
    png_init_io(png, output);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 5);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, pixels.data() + y * row_bytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(output) == 0 ? 0 : 1;
}
