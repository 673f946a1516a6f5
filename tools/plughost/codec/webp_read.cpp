// SPDX-License-Identifier: MIT
// libwebp's incremental decoder takes the file in blocks as they are read; a chunk scanner beside
// it collects the metadata from the same bytes, since the EXIF chunk usually follows the pixels and
// libwebp's demuxer would need the whole file held to reach it.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/byte_order.h"
#include "codec/row_observer.h"
#include "codec/webp_codec.h"

namespace varnelle::plughost {
namespace {

// Bytes read at a time.
constexpr std::size_t kReadBlock = 64 * 1024;
// A metadata chunk beyond this is left out, like a PNG profile that inflates beyond it.
constexpr std::uint32_t kMaxMetadataChunk = 64u << 20;
// The headers are held until the image's size is known: a few dozen bytes (the size stands in the
// first chunk, VP8X, VP8 or VP8L), so a file that has not shown it by this much is refused.
constexpr std::size_t kMaxHeldHead = std::size_t{1} << 20;
// An animation is held whole: an animated sticker or banner is a few megabytes, and one beyond
// this is not one to hold.
constexpr std::uint64_t kMaxAnimationBytes = std::uint64_t{1} << 30;

[[noreturn]] void fail(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_NOT_ENOUGH_DATA:
        case VP8_STATUS_SUSPENDED:
            throw FileError("file is truncated");
        case VP8_STATUS_OUT_OF_MEMORY:
            throw FileError("not enough memory to decode the WebP image");
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            throw FileError("WebP feature not supported");
        default:
            throw FileError("corrupt WebP data");
    }
}

// The ICCP and EXIF chunks of an extended (VP8X) file, gathered from its bytes as they pass by
// from byte 0, in pieces of any size, up to the end the RIFF header states. The first of each
// type wins. Only their data is held, and only while it is being collected.
class WebpMetadataScanner {
public:
    void feed(std::span<const unsigned char> bytes) noexcept {
        while (!bytes.empty() && stage_ != Stage::done) {
            if (stage_ == Stage::tail) {
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), riff_left_));
                bytes = bytes.subspan(take);
                riff_left_ -= take;
                if (riff_left_ == 0)
                    stage_ = Stage::done;
                continue;
            }
            if (stage_ == Stage::data) {
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), data_left_));
                keep(bytes.first(take));
                bytes = bytes.subspan(take);
                data_left_ -= take;
                riff_left_ -= take;
                if (data_left_ == 0)
                    end_chunk();
                continue;
            }
            const std::size_t want = stage_ == Stage::riff ? 12 : 8;
            const std::size_t take = std::min(bytes.size(), want - field_bytes_);
            std::memcpy(field_.data() + field_bytes_, bytes.data(), take);
            field_bytes_ += take;
            bytes = bytes.subspan(take);
            if (field_bytes_ == want) {
                field_bytes_ = 0;
                stage_ == Stage::riff ? begin_riff() : begin_chunk();
            }
        }
    }
    bool done() const { return stage_ == Stage::done; }
    const ImageMetadata& metadata() const { return metadata_; }

private:
    // tail: bytes the RIFF size counts that are too few for a chunk.
    enum class Stage { riff, header, data, tail, done };

    // What follows a chunk: another, the end of the container, or a few bytes to pass over, which
    // the file must still hold.
    Stage after_chunk() const {
        return riff_left_ == 0 ? Stage::done : riff_left_ < 8 ? Stage::tail : Stage::header;
    }

    void begin_riff() {
        // The RIFF size counts "WEBP" and the chunks.
        const std::uint32_t size = little_endian32(field_.data() + 4);
        riff_left_ = size < 4 ? 0 : size - 4;
        stage_ = after_chunk();
    }

    void begin_chunk() {
        riff_left_ -= 8;
        const std::string_view tag(reinterpret_cast<const char*>(field_.data()), 4);
        size_ = little_endian32(field_.data() + 4);
        if (first_chunk_)
            extended_ = tag == "VP8X";
        first_chunk_ = false;
        wanted_ = nullptr;
        if (extended_ && size_ <= kMaxMetadataChunk) {
            if (tag == "ICCP" && metadata_.icc.empty())
                wanted_ = &metadata_.icc;
            else if (tag == "EXIF" && metadata_.exif.empty())
                wanted_ = &metadata_.exif;
        }
        data_.clear();
        // Chunks are padded to an even size.
        data_left_ = std::min<std::uint64_t>(std::uint64_t{size_} + (size_ & 1), riff_left_);
        stage_ = Stage::data;
        if (data_left_ == 0)
            end_chunk();
    }

    void keep(std::span<const unsigned char> bytes) noexcept {
        if (wanted_ == nullptr)
            return;
        try {
            data_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        } catch (...) {
            wanted_ = nullptr;
            data_ = std::string();
        }
    }

    void end_chunk() {
        if (wanted_ != nullptr && data_.size() >= size_) {
            data_.resize(size_);
            if (wanted_ == &metadata_.exif) {
                // Some writers keep the "Exif\0\0" prefix of a JPEG segment.
                constexpr std::string_view prefix("Exif\0\0", 6);
                if (data_.starts_with(prefix))
                    data_.erase(0, prefix.size());
                if (starts_with_tiff_header(data_))
                    metadata_.exif = std::move(data_);
            } else {
                metadata_.icc = std::move(data_);
            }
        }
        data_ = std::string();
        wanted_ = nullptr;
        stage_ = after_chunk();
    }

    Stage stage_ = Stage::riff;
    std::array<unsigned char, 12> field_{};
    std::size_t field_bytes_ = 0;
    std::uint64_t riff_left_ = 0;  // bytes of the RIFF payload not yet seen
    std::uint64_t data_left_ = 0;  // of the current chunk, padding included
    std::uint32_t size_ = 0;       // the current chunk's data, padding excluded
    bool first_chunk_ = true;
    bool extended_ = false;
    std::string* wanted_ = nullptr;  // where the current chunk's data goes
    std::string data_;
    ImageMetadata metadata_;
};

// The file's bytes as they are read, each seen by the scanner once.
class WebpInput {
public:
    explicit WebpInput(ImageSource& source) : source_(source) {}

    // Appends the next block to `held`; false at the end of the file.
    bool read_into(std::vector<unsigned char>& held) {
        const std::size_t had = held.size();
        held.resize(had + kReadBlock);
        const std::size_t got = source_.read(std::span(held).subspan(had));
        held.resize(had + got);
        scanner_.feed(std::span<const unsigned char>(held).subspan(had));
        return got != 0;
    }
    // Appends the rest of the file to `held`, in room reserved for it at once. Throws
    // FileError(too_large) for a file of more than max_bytes, before reading it when its size is
    // known.
    void read_all(std::vector<unsigned char>& held, std::uint64_t max_bytes,
                  const std::string& too_large) {
        const std::optional<std::uint64_t> left = source_.bytes_left();
        if (left && *left > max_bytes - std::min<std::uint64_t>(held.size(), max_bytes))
            throw FileError(too_large);
        try {
            if (left)
                held.reserve(held.size() + static_cast<std::size_t>(*left) + kReadBlock);
            while (read_into(held)) {
                if (held.size() > max_bytes)
                    throw FileError(too_large);
            }
        } catch (const std::bad_alloc&) {
            throw FileError("not enough memory to hold the animated WebP file");
        }
    }
    // The next block; empty at the end of the file.
    std::span<const unsigned char> read_block() {
        const std::size_t got = source_.read(block_);
        scanner_.feed(std::span<const unsigned char>(block_.data(), got));
        return {block_.data(), got};
    }
    // Reads on to the end of the RIFF container, for the metadata chunks after the pixels. The
    // decoder may finish an image whose last bytes are missing: the file is refused as cut all
    // the same.
    void read_rest() {
        while (!scanner_.done()) {
            if (read_block().empty())
                fail(VP8_STATUS_SUSPENDED);
        }
    }
    const ImageMetadata& metadata() const { return scanner_.metadata(); }

private:
    ImageSource& source_;
    WebpMetadataScanner scanner_;
    std::vector<unsigned char> block_ = std::vector<unsigned char>(kReadBlock);
};

// The first frame as shown: decoded into its place on a transparent canvas. What is under a
// transparent pixel is never shown, so blending onto the empty canvas changes nothing visible.
Image read_animation(WebpInput& input, std::vector<unsigned char>& held,
                     const DecodeBudget& budget) {
    // The demuxer takes the whole file, to count the frames.
    const std::uint64_t most = std::min(kMaxAnimationBytes, budget.held_bytes());
    input.read_all(
        held, most,
        "animated WebP file larger than " +
            (most == kMaxAnimationBytes ? std::string("1 GiB") : std::to_string(most) + " bytes"));
    input.read_rest();
    const WebPData data{held.data(), held.size()};
    const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demuxer(WebPDemux(&data),
                                                                           &WebPDemuxDelete);
    if (!demuxer)
        throw FileError("corrupt animated WebP file");
    Image image = allocate_blank_image(WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH),
                                       WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT));
    const std::size_t bytes = image.stride() * static_cast<std::size_t>(image.height);
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demuxer.get(), 1, &frame))
        throw FileError("corrupt animated WebP file");
    const std::unique_ptr<WebPIterator, decltype(&WebPDemuxReleaseIterator)> release(
        &frame, &WebPDemuxReleaseIterator);
    if (frame.width <= 0 || frame.height <= 0 || frame.x_offset < 0 || frame.y_offset < 0 ||
        frame.x_offset > image.width - frame.width ||
        frame.y_offset > image.height - frame.height) {
        throw FileError("corrupt animated WebP file");
    }
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        throw FileError("WebP decoder unavailable");
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    const std::size_t at = static_cast<std::size_t>(frame.y_offset) * image.stride() +
                           static_cast<std::size_t>(frame.x_offset) * 4;
    config.output.u.RGBA.rgba = image.pixels.get() + at;
    config.output.u.RGBA.stride = static_cast<int>(image.stride());
    config.output.u.RGBA.size = bytes - at;
    const VP8StatusCode status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
    if (status != VP8_STATUS_OK)
        fail(status);
    image.frames = WebPDemuxGetI(demuxer.get(), WEBP_FF_FRAME_COUNT);
    return image;
}

Image read_still(WebpInput& input, std::vector<unsigned char>& held,
                 const WebPBitstreamFeatures& features, RowObserver* observer) {
    Image image = allocate_image(static_cast<std::uint64_t>(features.width),
                                 static_cast<std::uint64_t>(features.height));
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        throw FileError("WebP decoder unavailable");
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.pixels.get();
    config.output.u.RGBA.stride = static_cast<int>(image.stride());
    config.output.u.RGBA.size = image.stride() * static_cast<std::size_t>(image.height);
    const std::unique_ptr<WebPIDecoder, decltype(&WebPIDelete)> decoder(
        WebPIDecode(nullptr, 0, &config), &WebPIDelete);
    if (!decoder)
        throw FileError("not enough memory to decode the WebP image");

    CancelUnlessFinished cancel(observer);
    if (observer != nullptr) {
        observer->begin(image.pixels, image.width, image.height, features.has_alpha != 0,
                        input.metadata());
    }
    int reported = 0;
    std::span<const unsigned char> bytes(held);
    for (;;) {
        const VP8StatusCode status = WebPIAppend(decoder.get(), bytes.data(), bytes.size());
        if (observer != nullptr) {
            int last_row = 0;
            if (WebPIDecGetRGB(decoder.get(), &last_row, nullptr, nullptr, nullptr) != nullptr &&
                last_row > reported) {
                reported = std::min(last_row, image.height);
                observer->rows_done(reported);
            }
        }
        if (status == VP8_STATUS_OK)
            break;
        if (status != VP8_STATUS_SUSPENDED)
            fail(status);
        if (!held.empty())
            held = std::vector<unsigned char>();
        bytes = input.read_block();
        if (bytes.empty())
            fail(VP8_STATUS_SUSPENDED);
    }
    if (observer != nullptr && reported < image.height)
        observer->rows_done(image.height);
    cancel.release();
    return image;
}

}  // namespace

Image read_webp(ImageSource& source, RowObserver* observer, const DecodeLimits& limits) {
    const DecodeBudget budget(limits, source.bytes_left());
    WebpInput input(source);
    // The headers, and the chunks before the pixels, until the image's size is known.
    std::vector<unsigned char> held;
    WebPBitstreamFeatures features;
    for (;;) {
        if (held.size() > kMaxHeldHead)
            fail(VP8_STATUS_BITSTREAM_ERROR);
        if (!input.read_into(held))
            fail(VP8_STATUS_NOT_ENOUGH_DATA);
        const VP8StatusCode status = WebPGetFeatures(held.data(), held.size(), &features);
        if (status == VP8_STATUS_OK)
            break;
        if (status != VP8_STATUS_NOT_ENOUGH_DATA)
            fail(status);
    }
    // An animation's canvas, which its first frame is drawn on.
    budget.check(static_cast<std::uint64_t>(features.width),
                 static_cast<std::uint64_t>(features.height));
    Image image = features.has_animation != 0 ? read_animation(input, held, budget)
                                              : read_still(input, held, features, observer);
    input.read_rest();
    image.metadata = input.metadata();
    return image;
}

namespace {

// A RIFF container (its size between) holding WebP.
bool has_webp_signature(std::span<const unsigned char> head) {
    return has_bytes_at(head, 0, "RIFF") && has_bytes_at(head, 8, "WEBP");
}

void write_webp_with(OutputStream& out, const Image& image, const ImageMetadata& metadata,
                     const EncodeOptions& options) {
    write_webp(out, image, {options.quality, options.lossless, options.threads}, metadata);
}

constexpr std::array<std::string_view, 1> kWebpExtensions{"webp"};

}  // namespace

constinit const FormatEntry kWebpFormat{
    .format = ImageFormat::webp,
    .id = "webp",
    .name = "WebP",
    .extensions = kWebpExtensions,
    .has_signature = has_webp_signature,
    .read = read_webp,
    .write = write_webp_with,
};

}  // namespace varnelle::plughost
