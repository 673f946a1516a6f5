// SPDX-License-Identifier: MIT
#include "codec/image_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "codec/bmp_codec.h"
#include "codec/gif_codec.h"
#include "codec/heif_codec.h"
#include "codec/jpeg_codec.h"
#include "codec/png_codec.h"
#include "codec/tiff_codec.h"
#include "codec/webp_codec.h"
#include "platform/file_io.h"

namespace varnelle::plughost {
namespace {

// The first bytes, already read to tell the format, then the rest of the source: the decoder
// reads the file from its start.
class ReplayedSource final : public ImageSource {
public:
    ReplayedSource(std::span<const unsigned char> head, ImageSource& rest)
        : head_(head), rest_(rest) {}
    std::size_t read(std::span<unsigned char> out) override {
        const std::size_t from_head = std::min(out.size(), head_.size() - at_);
        if (from_head != 0)
            std::memcpy(out.data(), head_.data() + at_, from_head);
        at_ += from_head;
        if (from_head == out.size())
            return from_head;
        return from_head + rest_.read(out.subspan(from_head));
    }
    std::optional<std::uint64_t> bytes_left() const override {
        const std::optional<std::uint64_t> rest = rest_.bytes_left();
        if (!rest)
            return std::nullopt;
        return head_.size() - at_ + *rest;
    }

private:
    std::span<const unsigned char> head_;
    std::size_t at_ = 0;
    ImageSource& rest_;
};

}  // namespace

Image read_image(const std::filesystem::path& path, RowObserver* observer,
                 const DecodeLimits& limits) {
    InputFile file(path);
    return decode_image(file, observer, limits);
}

Image decode_image(ImageSource& source, RowObserver* observer, const DecodeLimits& limits) {
    // A source hands out fewer bytes only at its end.
    std::array<unsigned char, kSignatureBytes> head{};
    const std::size_t got = source.read(head);
    if (got == 0)
        throw FileError("empty file");
    const std::span<const unsigned char> first(head.data(), got);
    const auto format = format_from_signature(first);
    if (!format)
        throw FileError("not a " + input_formats_text() + " file");
    ReplayedSource whole(first, source);
    Image image;
    switch (*format) {
        case ImageFormat::png:
            image = read_png(whole, observer, limits);
            break;
        case ImageFormat::jpeg:
            image = read_jpeg(whole, observer, limits);
            break;
        case ImageFormat::webp:
            image = read_webp(whole, observer, limits);
            break;
        case ImageFormat::bmp:
            image = read_bmp(whole, observer, limits);
            break;
        case ImageFormat::gif:
            image = read_gif(whole, observer, limits);
            break;
        case ImageFormat::tiff:
            image = read_tiff(whole, observer, limits);
            break;
        case ImageFormat::heif:
            image = read_heif(whole, limits);
            break;
    }
    image.metadata = metadata_for_output(std::move(image.metadata));
    return image;
}

Image decode_image(std::span<const unsigned char> bytes, RowObserver* observer,
                   const DecodeLimits& limits) {
    MemorySource source(bytes);
    return decode_image(source, observer, limits);
}

void write_image(OutputStream& out, const Image& image, ImageFormat format,
                 const EncodeOptions& options) {
    const ImageMetadata none;
    const ImageMetadata& metadata = options.strip ? none : image.metadata;
    switch (format) {
        case ImageFormat::png:
            write_png(out, image, metadata, options.threads);
            break;
        case ImageFormat::jpeg:
            write_jpeg(out, image, options.quality, metadata);
            break;
        case ImageFormat::webp:
            write_webp(out, image, {options.quality, options.lossless}, metadata);
            break;
        case ImageFormat::bmp:
            throw FileError("BMP files are read, not written");
        case ImageFormat::gif:
            throw FileError("GIF files are read, not written");
        case ImageFormat::tiff:
            write_tiff(out, image, metadata);
            break;
        case ImageFormat::heif:
            throw FileError("HEIC and AVIF are read, not written");
    }
}

}  // namespace varnelle::plughost
