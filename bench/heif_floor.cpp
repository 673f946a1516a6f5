// SPDX-License-Identifier: MIT
// The floor for plughost's HEIC or AVIF to PNG: libheif decoding a file's primary image into
// interleaved 8-bit RGB(A) and libpng encoding it with the settings of plughost's PNG writer (the
// Up filter, deflate level 5, RGB when there is no alpha), on one thread, with no filter and
// nothing else. scripts/bench-host.sh times it beside plughost on the same file.
//
// Usage: heif_floor INPUT OUTPUT.png
#include <libheif/heif.h>
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Apart from main, so that nothing of main's is live across libpng's longjmp.
bool write_png(const char* path, const std::uint8_t* pixels, int stride, int width, int height,
               bool alpha) {
    std::FILE* output = std::fopen(path, "wb");
    if (output == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "heif_floor: libpng failed\n");
        return false;
    }
    png_init_io(png, output);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 5);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels + static_cast<std::ptrdiff_t>(y) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(output) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: heif_floor INPUT OUTPUT.png\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_error error =
        heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr);
    if (error.code == heif_error_Ok)
        error = heif_context_get_primary_image_handle(context, &handle);
    const bool alpha = handle != nullptr && heif_image_handle_has_alpha_channel(handle) != 0;
    heif_image* image = nullptr;
    if (error.code == heif_error_Ok) {
        error = heif_decode_image(
            handle, &image, heif_colorspace_RGB,
            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    }
    if (error.code != heif_error_Ok) {
        std::fprintf(stderr, "heif_floor: %s\n", error.message);
        return 1;
    }
    int stride = 0;
    const std::uint8_t* pixels =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);

    const bool written = write_png(argv[2], pixels, stride, width, height, alpha);
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return written ? 0 : 1;
}
