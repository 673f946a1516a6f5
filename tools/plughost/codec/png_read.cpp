// SPDX-License-Identifier: MIT
// libpng reports errors by longjmp. Each call that can fail sits in a function of its own that
// holds no object with a destructor, so that the jump skips nothing that needs cleaning up. No C++
// exception crosses libpng's frames: the read callback keeps the source's exception and makes
// libpng fail instead, and the exception is thrown again once libpng has returned.
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/png_chunks.h"
#include "codec/png_codec.h"
#include "codec/png_pipeline.h"
#include "codec/row_observer.h"

namespace varnelle::plughost {
namespace {

// The state libpng's callbacks reach through its pointers.
struct Decoder {
    explicit Decoder(ImageSource& from) : source(from) {}
    ImageSource& source;
    std::exception_ptr source_error;
    // Sees every byte libpng reads, so the metadata comes without holding the file.
    PngMetadataScanner scanner;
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
    std::size_t got = 0;
    try {
        got = decoder->source.read(std::span(out, count));
    } catch (...) {
        decoder->source_error = std::current_exception();
    }
    // Outside the handler: the jump must not leave a catch block.
    if (decoder->source_error)
        png_error(png, "cannot read");
    if (got < count)
        png_error(png, "file is truncated");
    decoder->scanner.feed(std::span<const unsigned char>(out, count));
}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
    bool transparency_chunk = false;
    // The file's gamma when its samples are converted to sRGB's; 0 when they are taken as they are.
    png_fixed_point convert_gamma = 0;

    bool has_alpha() const {
        return (color_type & PNG_COLOR_MASK_ALPHA) != 0 || transparency_chunk;
    }
};

bool read_header(png_structp png, png_infop info, const PngMetadataScanner& scanner,
                 Header* header) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth,
                 &header->color_type, nullptr, nullptr, nullptr);
    header->transparency_chunk = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // A profile or an sRGB chunk says what the samples mean, and the profile travels with them:
    // converting them too would have colour-managed viewers correct twice. Without either, a
    // gamma far from sRGB's (45455) is undone here, since the output is read as sRGB; close to it,
    // the samples are left alone. Every chunk before the image data has passed the scanner.
    png_fixed_point gamma = 0;
    const bool described =
        png_get_valid(png, info, PNG_INFO_sRGB) != 0 || !scanner.metadata().icc.empty();
    if (!described && png_get_gAMA_fixed(png, info, &gamma) != 0 &&
        (gamma < 44000 || gamma > 47000)) {
        header->convert_gamma = gamma;
    }
    return true;
}

// Deflate gives at most 258 bytes for a 2-bit length and distance pair: no stream is smaller than
// 1/1032 of what it inflates to.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// A file that ends before data enough to fill the image could follow is cut short: refused before
// its pixels are allocated. `left`: the file's bytes after the header, when known.
void check_room_for_data(const Header& header, std::optional<std::uint64_t> left) {
    // An image beyond the module's limit is refused by its size alone.
    if (!left || header.height == 0 || header.width > kMaxPixels / header.height)
        return;
    const int channels = header.color_type == PNG_COLOR_TYPE_PALETTE       ? 1
                         : (header.color_type & PNG_COLOR_MASK_COLOR) != 0 ? 3
                                                                           : 1;
    const int alpha = (header.color_type & PNG_COLOR_MASK_ALPHA) != 0 ? 1 : 0;
    // The samples alone, without the filter bytes and padding that every layout adds: a bound
    // below the inflated size whatever the interlacing.
    const std::uint64_t bits = std::uint64_t{header.width} * header.height *
                               static_cast<std::uint64_t>((channels + alpha) * header.bit_depth);
    if (*left < bits / 8 / kMaxDeflateRatio)
        throw FileError("file is truncated");
}

// Rows between reports to the observer.
constexpr png_uint_32 kReportRows = 32;

// Every kind of PNG to 8-bit BGRA: palettes, fewer bits and transparency chunks expanded, 16-bit
// samples rounded to 8 bits (taken as sRGB-encoded like 8-bit ones, not as linear light), grey
// copied to three channels, alpha 255 added where the file has none.
bool read_rows(png_structp png, png_infop info, const Header& header, png_bytep pixels,
               std::size_t stride, RowObserver* observer) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (header.color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if ((header.color_type & PNG_COLOR_MASK_COLOR) == 0 && header.bit_depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (header.transparency_chunk)
        png_set_tRNS_to_alpha(png);
    if (header.bit_depth == 16)
        png_set_scale_16(png);
    if ((header.color_type & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!header.has_alpha())
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (header.convert_gamma != 0)
        png_set_gamma_fixed(png, PNG_DEFAULT_sRGB, header.convert_gamma);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != stride)
        png_error(png, "unexpected row layout after conversion");
    // Each pass of an interlaced file adds its pixels to rows already partly filled, so its rows
    // are final only after the last pass.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 row = 0; row < header.height; ++row) {
            png_read_row(png, pixels + row * stride, nullptr);
            if (observer != nullptr && passes == 1 &&
                ((row + 1) % kReportRows == 0 || row + 1 == header.height)) {
                observer->rows_done(static_cast<std::int32_t>(row + 1));
            }
        }
    }
    if (observer != nullptr && passes > 1)
        observer->rows_done(static_cast<std::int32_t>(header.height));
    return true;
}

// The chunks after the image data, for metadata that stands there. Nothing in them is required:
// a failure here leaves the image as it is.
void read_end(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png)))
        return;
    png_read_end(png, info);
}

class ReadStruct {
public:
    explicit ReadStruct(Decoder& decoder) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder, plughost_png_error,
                                      plughost_png_warning);
        if (png_ != nullptr)
            info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            png_destroy_read_struct(&png_, &info_, nullptr);
            throw FileError("cannot start PNG decoder: out of memory");
        }
        png_set_read_fn(png_, &decoder, plughost_png_read);
        // The size limit is the host's own (check_image_size), not libpng's default million
        // pixels a side.
        png_set_user_limits(png_, 0x7fffffff, 0x7fffffff);
        // libpng keeps no ancillary chunk but the small ones the conversion needs (the scanner
        // gathers the metadata), so it never holds a large chunk's data: the rest it skips as
        // they stream past. Its cap on the data it holds for one chunk is then set to what
        // plughost keeps of a profile, 64 MiB: it refuses no file (libpng drops a chunk over its
        // cap rather than fail), and no chunk it may ever be given to hold costs more.
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        static constexpr png_byte kNeeded[] = {'g', 'A', 'M', 'A', 0, 's', 'R', 'G', 'B', 0};
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_AS_DEFAULT, kNeeded, 2);
        png_set_chunk_malloc_max(png_, std::size_t{64} << 20);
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

[[noreturn]] void fail(const Decoder& decoder) {
    if (decoder.source_error)
        std::rethrow_exception(decoder.source_error);
    throw FileError(std::string("bad PNG: ") + decoder.message);
}

}  // namespace

Image read_png(ImageSource& source, RowObserver* observer, const DecodeLimits& limits) {
    const DecodeBudget budget(limits, source.bytes_left());
    Decoder decoder(source);
    const ReadStruct png(decoder);
    Header header;
    if (!read_header(png.png(), png.info(), decoder.scanner, &header))
        fail(decoder);
    check_room_for_data(header, source.bytes_left());
    budget.check(header.width, header.height);
    Image image = allocate_image(header.width, header.height);
    {
        if (observer != nullptr)
            observer->begin(image.pixels, image.width, image.height, header.has_alpha(),
                            decoder.scanner.metadata());
        CancelUnlessFinished cancel(observer);
        if (!read_rows(png.png(), png.info(), header, image.pixels.get(), image.stride(),
                       observer)) {
            fail(decoder);
        }
        cancel.release();
    }
    read_end(png.png(), png.info());
    image.metadata = decoder.scanner.metadata();
    return image;
}

namespace {

bool has_png_signature(std::span<const unsigned char> head) {
    return head.size() >= kPngSignature.size() &&
           std::ranges::equal(head.first(kPngSignature.size()), kPngSignature);
}

void write_png_with(OutputStream& out, const Image& image, const ImageMetadata& metadata,
                    const EncodeOptions& options) {
    write_png(out, image, metadata, options.threads);
}

constexpr std::array<std::string_view, 1> kPngExtensions{"png"};

}  // namespace

// Streamed only with a thread to compress on besides the decoder's.
constinit const FormatEntry kPngFormat{
    .format = ImageFormat::png,
    .id = "png",
    .name = "PNG",
    .extensions = kPngExtensions,
    .has_signature = has_png_signature,
    .read = read_png,
    .write = write_png_with,
    .streamed_writer = make_png_pipeline,
    .streamed_writer_threads = 2,
};

}  // namespace varnelle::plughost
