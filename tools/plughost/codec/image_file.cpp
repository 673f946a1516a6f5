// SPDX-License-Identifier: MIT
#include "codec/image_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "platform/file_io.h"

namespace varnelle::plughost {
namespace {

// The first bytes, already read to tell the format, then the rest of the source: the decoder
// reads the file from its start.
class ReplayedSource final : public ImageSource {
public:
    ReplayedSource(std::span<const unsigned char> head, ImageSource& rest)
        : head_(head), rest_(rest) {}
    // Serves the replayed head first and fills what is left of the buffer from the wrapped source
    // in the same call, so a short count still means the end. With 18 bytes of head and a buffer
    // of 4096, 18 come from the head and up to 4078 from the source.
    std::size_t read(std::span<unsigned char> out) override {
        const std::size_t from_head = std::min(out.size(), head_.size() - at_);
        // An empty span may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (from_head != 0)
            std::memcpy(out.data(), head_.data() + at_, from_head);
        at_ += from_head;
        if (from_head == out.size())
            return from_head;
        return from_head + rest_.read(out.subspan(from_head));
    }
    // The wrapped source has already handed out the head, so the part not yet replayed is added to
    // its count: with 10 of 18 bytes replayed and 82 left behind them, 90. An unknown remainder
    // makes the total unknown.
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
                 const DecodeLimits& limits, unsigned threads) {
    InputFile file(path);
    return decode_image(file, observer, limits, threads);
}

Image decode_image(ImageSource& source, RowObserver* observer, const DecodeLimits& limits,
                   unsigned threads) {
    // A source hands out fewer bytes only at its end.
    std::array<unsigned char, kSignatureBytes> head{};
    const std::size_t got = source.read(head);
    if (got == 0)
        throw FileError("empty file");
    // Cut to the bytes read, so that a signature test on a short file never sees the array's zero
    // fill.
    const std::span<const unsigned char> first(head.data(), got);
    const auto format = format_from_signature(first);
    if (!format)
        throw FileError("not a " + input_formats_text() + " file");
    ReplayedSource whole(first, source);
    const FormatEntry& entry = format_entry(*format);
    // The threaded reader takes no observer, so on that path the caller's observer hears of no
    // rows.
    Image image = threads > 1 && entry.read_on_threads != nullptr
                      ? entry.read_on_threads(whole, limits, threads)
                      : entry.read(whole, observer, limits);
    image.metadata = metadata_for_output(std::move(image.metadata));
    return image;
}

Image decode_image(std::span<const unsigned char> bytes, RowObserver* observer,
                   const DecodeLimits& limits, unsigned threads) {
    MemorySource source(bytes);
    return decode_image(source, observer, limits, threads);
}

void write_image(OutputStream& out, const Image& image, ImageFormat format,
                 const EncodeOptions& options) {
    const FormatEntry& entry = format_entry(format);
    // Checked before the call below, since a format that is only read has a null write pointer.
    if (!entry.written())
        throw FileError(std::string(entry.name) + " is read, not written");
    // A named const object, so that both arms of the conditional are const lvalues and the image's
    // metadata is passed by reference, not copied.
    const ImageMetadata none;
    entry.write(out, image, options.strip ? none : image.metadata, options);
}

}  // namespace varnelle::plughost
