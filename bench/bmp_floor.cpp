// SPDX-License-Identifier: MIT
// The floor for plughost's BMP to PNG: a 24-bit bottom-up BMP's rows read into BGRA, then libpng
// writing them as plughost's PNG writer does for an opaque image (RGB, the Up filter, zlib level
// 5), with no filter and no checks beyond what reading needs. scripts/bench-host.sh times it beside
// plughost on the same file.
//
// Usage: bmp_floor INPUT.bmp OUTPUT.png
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::uint32_t le32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bmp_floor INPUT.bmp OUTPUT.png\n");
        return 2;
    }
    std::FILE* input = std::fopen(argv[1], "rb");
    unsigned char header[54];
    if (input == nullptr || std::fread(header, 1, sizeof header, input) != sizeof header ||
        le32(header + 28) % 65536 != 24) {
        std::fprintf(stderr, "bmp_floor: not a 24-bit BMP\n");
        return 1;
    }
    const std::size_t width = le32(header + 18);
    const std::size_t height = le32(header + 22);
    std::fseek(input, static_cast<long>(le32(header + 10)), SEEK_SET);
    std::vector<unsigned char> pixels(width * height * 4);
    std::vector<unsigned char> row((width * 3 + 3) / 4 * 4);
    for (std::size_t i = 0; i < height; ++i) {
        if (std::fread(row.data(), 1, row.size(), input) != row.size()) {
            std::fprintf(stderr, "bmp_floor: file is truncated\n");
            return 1;
        }
        unsigned char* out = &pixels[(height - 1 - i) * width * 4];
        for (std::size_t x = 0; x < width; ++x, out += 4) {
            std::memcpy(out, &row[x * 3], 3);
            out[3] = 255;
        }
    }
    std::fclose(input);

    std::FILE* output = std::fopen(argv[2], "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (output == nullptr || png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "bmp_floor: cannot write %s\n", argv[2]);
        return 1;
    }
    png_init_io(png, output);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 5);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (std::size_t y = 0; y < height; ++y)
        png_write_row(png, &pixels[y * width * 4]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(output) == 0 ? 0 : 1;
}
