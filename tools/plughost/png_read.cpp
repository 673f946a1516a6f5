// SPDX-License-Identifier: MIT
// libpng reports errors by longjmp. Each call that can fail sits in a function of its own that
// holds no object with a destructor, so that the jump skips nothing that needs cleaning up.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "png_chunks.h"
#include "png_codec.h"
#include "row_observer.h"

namespace varnelle::plughost {
namespace {

// The state libpng's callbacks reach through its pointers.
struct Decoder {
    std::span<const unsigned char> bytes;
    std::size_t at = 0;
    char message[256] = "";
};

extern "C" void plughost_png_error(png_structp png, png_const_charp message) {
    auto* decoder = static_cast<Decoder*>(png_get_error_ptr(png));
    std::snprintf(decoder->message, sizeof decoder->message, "%s", message);
    png_longjmp(png, 1);
}

extern "C" void plughost_png_warning(png_structp, png_const_charp) {}

extern "C" void plughost_png_read(png_structp png, png_bytep out, std::size_t count) {
    auto* decoder = static_cast<Decoder*>(png_get_io_ptr(png));
    if (count > decoder->bytes.size() - decoder->at)
        png_error(png, "file is truncated");
    std::memcpy(out, decoder->bytes.data() + decoder->at, count);
    decoder->at += count;
}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
    int interlace = 0;
    bool transparency_chunk = false;
    bool srgb_gamma = true;
};

bool read_header(png_structp png, png_infop info, Header* header) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth,
                 &header->color_type, &header->interlace, nullptr, nullptr);
    header->transparency_chunk = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_fixed_point gamma = 0;
    // The simplified reader converts a file gamma that differs from sRGB's (45455) by more than
    // its threshold; well inside that, it leaves samples alone and so does the fast path.
    if (png_get_gAMA_fixed(png, info, &gamma) != 0)
        header->srgb_gamma = gamma >= 44000 && gamma <= 47000;
    return true;
}

// Rows between reports to the observer.
constexpr png_uint_32 kReportRows = 32;

bool read_rows(png_structp png, png_infop info, bool has_alpha, png_bytep pixels,
               std::size_t stride, png_uint_32 height, RowObserver* observer) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_bgr(png);
    if (!has_alpha)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    for (png_uint_32 row = 0; row < height; ++row) {
        png_read_row(png, pixels + row * stride, nullptr);
        if (observer != nullptr && ((row + 1) % kReportRows == 0 || row + 1 == height))
            observer->rows_done(static_cast<std::int32_t>(row + 1));
    }
    return true;
}

class ReadStruct {
public:
    explicit ReadStruct(Decoder& decoder) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder, plughost_png_error, plughost_png_warning);
        if (png_ != nullptr)
            info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            png_destroy_read_struct(&png_, &info_, nullptr);
            throw FileError("cannot start PNG decoder: out of memory");
        }
        png_set_read_fn(png_, &decoder, plughost_png_read);
    }
    ~ReadStruct() { png_destroy_read_struct(&png_, &info_, nullptr); }
    ReadStruct(const ReadStruct&) = delete;
    ReadStruct& operator=(const ReadStruct&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// Frees libpng's state on every path; after png_image_finish_read or an error that already
// happened, png_image_free does nothing.
struct SimplifiedImage {
    png_image image{};
    SimplifiedImage() { image.version = PNG_IMAGE_VERSION; }
    ~SimplifiedImage() { png_image_free(&image); }
    SimplifiedImage(const SimplifiedImage&) = delete;
    SimplifiedImage& operator=(const SimplifiedImage&) = delete;

    [[noreturn]] void fail() const { throw FileError(std::string("bad PNG: ") + image.message); }
};

Image read_simplified(std::span<const unsigned char> bytes) {
    SimplifiedImage png;
    if (png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()) == 0)
        png.fail();
    Image image = allocate_image(png.image.width, png.image.height);
    png.image.format = PNG_FORMAT_BGRA;
    // Otherwise 16-bit samples without a colour-space chunk are taken as linear light and
    // re-encoded, which brightens every mid-tone.
    png.image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    if (png_image_finish_read(&png.image, nullptr, image.pixels.get(),
                              static_cast<png_int_32>(image.stride()), nullptr) == 0) {
        png.fail();
    }
    return image;
}

}  // namespace

Image read_png(ImageSource& source, RowObserver* observer) {
    const std::vector<unsigned char> whole = read_all(source);
    const std::span<const unsigned char> bytes(whole);
    Decoder decoder{bytes};
    Header header;
    Image image;
    {
        const ReadStruct png(decoder);
        if (!read_header(png.png(), png.info(), &header))
            throw FileError(std::string("bad PNG: ") + decoder.message);
        const bool direct = header.bit_depth == 8 && header.interlace == PNG_INTERLACE_NONE &&
                            (header.color_type == PNG_COLOR_TYPE_RGB ||
                             header.color_type == PNG_COLOR_TYPE_RGB_ALPHA) &&
                            !header.transparency_chunk && header.srgb_gamma;
        if (direct) {
            image = allocate_image(header.width, header.height);
            const bool has_alpha = header.color_type == PNG_COLOR_TYPE_RGB_ALPHA;
            if (observer != nullptr)
                observer->begin(image.pixels, image.width, image.height, has_alpha);
            CancelUnlessFinished cancel(observer);
            if (!read_rows(png.png(), png.info(), has_alpha, image.pixels.get(), image.stride(),
                           header.height, observer)) {
                throw FileError(std::string("bad PNG: ") + decoder.message);
            }
            cancel.release();
        }
    }
    if (!image.pixels)
        image = read_simplified(bytes);
    image.metadata = read_png_metadata(bytes);
    return image;
}

}  // namespace varnelle::plughost
