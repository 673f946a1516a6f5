// SPDX-License-Identifier: MIT
// Every field is checked before it sizes or places anything: offsets and lengths are 64-bit sums
// of 32-bit fields, compared with where the reader stands, and a file that ends early is noticed
// by the read that finds no more bytes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/bmp_codec.h"
#include "codec/byte_order.h"

namespace varnelle::plughost {
namespace {

// Bytes read from the source at a time.
constexpr std::size_t kReadBlock = 64 * 1024;
// Uncompressed pixel data read ahead before the image is allocated: a small file whose header
// claims a huge image is refused as cut without taking the memory first.
constexpr std::size_t kReadAhead = std::size_t{1} << 20;
// A larger profile is left out, as the other readers leave one out.
constexpr std::uint32_t kMaxProfile = 64u << 20;
constexpr std::uint32_t kFileHeaderBytes = 14;

enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitfields = 6,
};

// bV5CSType of a V5 header whose profile is in the file: "MBED".
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;

using Bgra = std::array<std::uint8_t, 4>;

[[noreturn]] void truncated() { throw FileError("file is truncated"); }

[[noreturn]] void corrupt(const std::string& why) { throw FileError("corrupt BMP header: " + why); }

// The file's bytes in order, through a block of its own, with the count handed out so far.
class BmpInput {
public:
    explicit BmpInput(ImageSource& source) : source_(source) {}

    // Up to out.size() bytes; fewer only at the end of the file.
    std::size_t read_some(std::span<unsigned char> out) {
        std::size_t got = take_held(out);
        if (got < out.size() && out.size() - got >= kReadBlock)
            got += source_.read(out.subspan(got));
        while (got < out.size() && refill())
            got += take_held(out.subspan(got));
        position_ += got;
        return got;
    }

    void read(std::span<unsigned char> out) {
        if (read_some(out) != out.size())
            truncated();
    }

    unsigned char byte() {
        if (begin_ == end_ && !refill())
            truncated();
        ++position_;
        return block_[begin_++];
    }

    // Moves on to `offset`, at or after the position.
    void skip_to(std::uint64_t offset) {
        while (position_ < offset) {
            if (begin_ == end_ && !refill())
                truncated();
            const std::size_t step = static_cast<std::size_t>(
                std::min<std::uint64_t>(end_ - begin_, offset - position_));
            begin_ += step;
            position_ += step;
        }
    }

    // Whether the file holds `count` more bytes, which are read ahead and kept for what follows.
    bool holds(std::size_t count) {
        if (end_ - begin_ >= count)
            return true;
        std::vector<unsigned char> ahead(std::max(count, kReadBlock));
        std::size_t held = end_ - begin_;
        if (held != 0)
            std::memcpy(ahead.data(), block_.data() + begin_, held);
        while (held < count) {
            const std::size_t got = source_.read(std::span(ahead).subspan(held));
            if (got == 0)
                break;
            held += got;
        }
        block_ = std::move(ahead);
        begin_ = 0;
        end_ = held;
        return held >= count;
    }

    std::uint64_t position() const { return position_; }

private:
    std::size_t take_held(std::span<unsigned char> out) {
        const std::size_t take = std::min(out.size(), end_ - begin_);
        if (take != 0)
            std::memcpy(out.data(), block_.data() + begin_, take);
        begin_ += take;
        return take;
    }

    bool refill() {
        if (block_.empty())
            block_.resize(kReadBlock);
        begin_ = 0;
        end_ = source_.read(block_);
        return end_ != 0;
    }

    ImageSource& source_;
    std::vector<unsigned char> block_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t position_ = 0;
};

// One colour's bits in a 16- or 32-bit pixel, scaled to 8 bits.
class Channel {
public:
    Channel() = default;
    explicit Channel(std::uint32_t mask) : mask_(mask) {
        if (mask == 0)
            return;
        shift_ = static_cast<unsigned>(std::countr_zero(mask));
        const std::uint32_t run = mask >> shift_;
        // A contiguous run of ones plus one is a power of two.
        if ((run & (run + 1)) != 0)
            corrupt("colour mask is not one run of bits");
        max_ = run;
    }
    bool present() const { return mask_ != 0; }
    bool is_byte() const { return max_ == 255 && shift_ % 8 == 0; }
    unsigned shift() const { return shift_; }
    // Rounded to the nearest of 0-255; 0 for an absent channel.
    std::uint8_t scale(std::uint32_t pixel) const {
        if (max_ == 0)
            return 0;
        const std::uint64_t value = (pixel & mask_) >> shift_;
        return static_cast<std::uint8_t>((value * 510 + max_) / (2 * std::uint64_t{max_}));
    }

private:
    std::uint32_t mask_ = 0;
    unsigned shift_ = 0;
    std::uint32_t max_ = 0;
};

struct Header {
    std::uint32_t size = 0;  // of the info header
    std::int64_t width = 0;
    std::int64_t height = 0;  // rows, whichever their order
    bool top_down = false;
    unsigned bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t colors_used = 0;
    std::uint32_t palette_entry = 4;       // bytes: 3 after a core header
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha (0: opaque)
    std::uint64_t pixels_at = 0;
    std::uint64_t profile_at = 0;  // 0: none
    std::uint32_t profile_size = 0;
};

Header read_header(BmpInput& input) {
    std::array<unsigned char, 124 + 16> bytes{};
    input.read(std::span(bytes).first(kFileHeaderBytes + 4));
    Header header;
    header.pixels_at = little_endian32(&bytes[10]);
    header.size = little_endian32(&bytes[kFileHeaderBytes]);
    switch (header.size) {
        case 12:
        case 40:
        case 52:
        case 56:
        case 108:
        case 124:
            break;
        case 16:
        case 64:
            throw FileError("OS/2 2.x BMP files are not supported");
        default:
            throw FileError("BMP header of " + std::to_string(header.size) +
                            " bytes not supported");
    }
    unsigned char* const info = &bytes[kFileHeaderBytes];
    input.read(std::span(info + 4, header.size - 4));
    std::int64_t height = 0;
    if (header.size == 12) {
        header.width = little_endian16(info + 4);
        height = little_endian16(info + 6);
        header.bits = little_endian16(info + 10);
        header.palette_entry = 3;
    } else {
        header.width = static_cast<std::int32_t>(little_endian32(info + 4));
        height = static_cast<std::int32_t>(little_endian32(info + 8));
        header.bits = little_endian16(info + 14);
        header.compression = little_endian32(info + 16);
        header.colors_used = little_endian32(info + 32);
    }
    if (header.width < 0)
        corrupt("negative width");
    header.top_down = height < 0;
    header.height = header.top_down ? -height : height;

    const bool masked = header.compression == kBitfields || header.compression == kAlphaBitfields;
    bool depth_fits = false;
    switch (header.compression) {
        case kRgb:
            depth_fits = header.bits == 1 || header.bits == 2 || header.bits == 4 ||
                         header.bits == 8 || header.bits == 24 ||
                         (header.size != 12 && (header.bits == 16 || header.bits == 32));
            break;
        case kRle8:
            depth_fits = header.bits == 8;
            break;
        case kRle4:
            depth_fits = header.bits == 4;
            break;
        case kBitfields:
        case kAlphaBitfields:
            depth_fits = header.bits == 16 || header.bits == 32;
            break;
        case kJpeg:
        case kPng:
            throw FileError("BMP files holding a JPEG or PNG image are not supported");
        default:
            throw FileError("BMP compression " + std::to_string(header.compression) +
                            " not supported");
    }
    if (!depth_fits) {
        throw FileError("BMP of " + std::to_string(header.bits) +
                        " bits a pixel not supported with its compression");
    }
    if (header.top_down && header.compression != kRgb && !masked)
        corrupt("compressed rows cannot be top-down");

    if (masked) {
        // A 40-byte header is followed by the masks; the later headers hold them.
        const std::uint32_t count = header.compression == kAlphaBitfields ? 4 : 3;
        if (header.size == 40)
            input.read(std::span(info + 40, count * 4));
        for (std::uint32_t i = 0; i < 4; ++i)
            header.masks[i] = little_endian32(info + 40 + 4 * i);
        if (header.compression != kAlphaBitfields && header.size < 56)
            header.masks[3] = 0;
        for (const std::uint32_t mask : header.masks)
            Channel{mask};
        if (header.bits == 16 &&
            std::ranges::any_of(header.masks, [](std::uint32_t mask) { return mask > 0xFFFF; })) {
            corrupt("colour mask beyond 16 bits");
        }
    } else if (header.bits == 16) {
        header.masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else if (header.bits == 32) {
        header.masks = {0xFF0000, 0xFF00, 0xFF, 0};
    }

    if (header.size == 124 && little_endian32(info + 56) == kProfileEmbedded) {
        // The profile's offset counts from the info header.
        const std::uint32_t size = little_endian32(info + 116);
        if (size != 0 && size <= kMaxProfile) {
            header.profile_at = kFileHeaderBytes + std::uint64_t{little_endian32(info + 112)};
            header.profile_size = size;
        }
    }
    if (header.pixels_at < input.position())
        corrupt("pixel data offset " + std::to_string(header.pixels_at) + " inside the header");
    return header;
}

// The palette, every index beyond the file's entries opaque black.
std::array<Bgra, 256> read_palette(BmpInput& input, const Header& header) {
    std::array<Bgra, 256> palette;
    palette.fill({0, 0, 0, 255});
    if (header.bits > 8)
        return palette;
    const std::uint64_t declared =
        header.colors_used == 0 ? std::uint64_t{1} << header.bits : header.colors_used;
    const std::uint64_t room = (header.pixels_at - input.position()) / header.palette_entry;
    const auto entries = static_cast<std::size_t>(std::min({declared, room, std::uint64_t{256}}));
    std::array<unsigned char, 256 * 4> bytes;
    input.read(std::span(bytes).first(entries * header.palette_entry));
    for (std::size_t i = 0; i < entries; ++i) {
        const unsigned char* entry = &bytes[i * header.palette_entry];
        palette[i] = {entry[0], entry[1], entry[2], 255};
    }
    return palette;
}

// The profile, when it lies ahead of the reader; one behind it overlaps what was read as header,
// palette or pixels, and is left out.
void read_profile_if_ahead(BmpInput& input, const Header& header, std::string& icc) {
    if (header.profile_at == 0 || header.profile_at < input.position() || !icc.empty())
        return;
    input.skip_to(header.profile_at);
    std::string profile(header.profile_size, '\0');
    input.read(std::span(reinterpret_cast<unsigned char*>(profile.data()), profile.size()));
    icc = std::move(profile);
}

// Turns one row of the file into BGRA pixels.
class RowConverter {
public:
    explicit RowConverter(const Header& header, const std::array<Bgra, 256>& palette)
        : bits_(header.bits), palette_(palette) {
        if (bits_ != 16 && bits_ != 32)
            return;
        const std::array<Channel, 4> channels{Channel(header.masks[0]), Channel(header.masks[1]),
                                              Channel(header.masks[2]), Channel(header.masks[3])};
        if (bits_ == 16) {
            // Every 16-bit value's colour, looked up.
            colors_.resize(65536);
            for (std::uint32_t value = 0; value < colors_.size(); ++value)
                colors_[value] = color(channels, value);
            return;
        }
        // 8 bits a channel on byte boundaries (alpha absent or also a byte): bytes moved.
        bytes_ = channels[0].is_byte() && channels[1].is_byte() && channels[2].is_byte() &&
                 (!channels[3].present() || channels[3].is_byte());
        if (bytes_) {
            for (std::size_t i = 0; i < 4; ++i)
                byte_at_[i] = channels[i].shift() / 8;
            opaque_ = !channels[3].present();
        }
        channels_ = channels;
    }

    void convert(const unsigned char* in, std::uint8_t* out, std::size_t width) const {
        switch (bits_) {
            case 24:
                for (std::size_t x = 0; x < width; ++x, in += 3, out += 4) {
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                    out[3] = 255;
                }
                return;
            case 16:
                for (std::size_t x = 0; x < width; ++x, in += 2, out += 4)
                    std::memcpy(out, colors_[little_endian16(in)].data(), 4);
                return;
            case 32:
                if (bytes_) {
                    for (std::size_t x = 0; x < width; ++x, in += 4, out += 4) {
                        out[0] = in[byte_at_[2]];
                        out[1] = in[byte_at_[1]];
                        out[2] = in[byte_at_[0]];
                        out[3] = opaque_ ? 255 : in[byte_at_[3]];
                    }
                } else {
                    for (std::size_t x = 0; x < width; ++x, in += 4, out += 4)
                        std::memcpy(out, color(channels_, little_endian32(in)).data(), 4);
                }
                return;
            default:
                convert_indexed(in, out, width);
        }
    }

private:
    static Bgra color(const std::array<Channel, 4>& channels, std::uint32_t value) {
        return {channels[2].scale(value), channels[1].scale(value), channels[0].scale(value),
                channels[3].present() ? channels[3].scale(value) : std::uint8_t{255}};
    }

    // 1, 2, 4 or 8 bits a pixel, the first pixel in a byte's high bits.
    void convert_indexed(const unsigned char* in, std::uint8_t* out, std::size_t width) const {
        const unsigned per_byte = 8 / bits_;
        const unsigned mask = (1u << bits_) - 1;
        for (std::size_t x = 0; x < width; ++x, out += 4) {
            const unsigned shift = 8 - bits_ * (1 + static_cast<unsigned>(x % per_byte));
            std::memcpy(out, palette_[(in[x / per_byte] >> shift) & mask].data(), 4);
        }
    }

    unsigned bits_;
    const std::array<Bgra, 256>& palette_;
    std::vector<Bgra> colors_;
    std::array<Channel, 4> channels_{};
    bool bytes_ = false;
    bool opaque_ = false;
    std::array<std::size_t, 4> byte_at_{};
};

// A row's bytes in the file with its padding, and without. check_image_size keeps width * 32 bits
// far inside 64 bits.
std::size_t row_bytes(const Header& header) {
    return (static_cast<std::size_t>(header.width) * header.bits + 31) / 32 * 4;
}
std::size_t used_row_bytes(const Header& header) {
    return (static_cast<std::size_t>(header.width) * header.bits + 7) / 8;
}

void read_rows(BmpInput& input, const Header& header, const RowConverter& converter, Image& image,
               RowObserver* observer) {
    const auto width = static_cast<std::size_t>(image.width);
    const std::size_t row_bytes = plughost::row_bytes(header);
    const std::size_t used_bytes = used_row_bytes(header);
    std::vector<unsigned char> row(row_bytes);
    for (std::int32_t i = 0; i < image.height; ++i) {
        const std::size_t got = input.read_some(row);
        // Some writers leave out the last row's padding.
        if (got < row_bytes && (i + 1 < image.height || got < used_bytes))
            truncated();
        const std::int32_t y = header.top_down ? i : image.height - 1 - i;
        converter.convert(row.data(), image.pixels.get() + static_cast<std::size_t>(y) * width * 4,
                          width);
        if (observer != nullptr)
            observer->rows_done(i + 1);
    }
}

// RLE8 and RLE4: pairs of a count and a value, or of 0 and an escape. Rows go from the bottom up;
// whatever lands beyond a row's end or above the top row is dropped, and decoding ends at the
// end-of-bitmap escape or once it moves past the top row.
void read_rle(BmpInput& input, const Header& header, const std::array<Bgra, 256>& palette,
              Image& image) {
    const bool four = header.compression == kRle4;
    const auto width = static_cast<std::uint64_t>(image.width);
    const auto height = static_cast<std::uint64_t>(image.height);
    std::uint64_t x = 0;
    std::uint64_t row = 0;  // from the bottom
    const auto place = [&](unsigned index) {
        if (x < width) {
            std::uint8_t* out = image.pixels.get() + ((height - 1 - row) * width + x) * 4;
            std::memcpy(out, palette[index].data(), 4);
        }
        ++x;
    };
    while (row < height) {
        const unsigned count = input.byte();
        const unsigned value = input.byte();
        if (count != 0) {
            const unsigned shown =
                static_cast<unsigned>(std::min<std::uint64_t>(count, x < width ? width - x : 0));
            for (unsigned i = 0; i < shown; ++i)
                place(four ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
            x += count - shown;
            continue;
        }
        switch (value) {
            case 0:  // end of line
                x = 0;
                ++row;
                break;
            case 1:  // end of bitmap
                return;
            case 2: {  // delta: right and up
                const unsigned right = input.byte();
                const unsigned up = input.byte();
                x += right;
                row += up;
                break;
            }
            default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
                const unsigned bytes = four ? (value + 1) / 2 : value;
                for (unsigned i = 0; i < bytes; ++i) {
                    const unsigned byte = input.byte();
                    if (!four) {
                        place(byte);
                    } else {
                        place(byte >> 4);
                        if (2 * i + 1 < value)
                            place(byte & 15);
                    }
                }
                if (bytes % 2 != 0)
                    input.byte();
            }
        }
    }
}

}  // namespace

Image read_bmp(ImageSource& source, RowObserver* observer, const DecodeLimits& limits) {
    const DecodeBudget budget(limits, source.bytes_left());
    BmpInput input(source);
    const Header header = read_header(input);
    budget.check(static_cast<std::uint64_t>(header.width),
                 static_cast<std::uint64_t>(header.height));
    const std::array<Bgra, 256> palette = read_palette(input, header);
    std::string icc;
    if (header.profile_at != 0 && header.profile_at + header.profile_size <= header.pixels_at)
        read_profile_if_ahead(input, header, icc);
    input.skip_to(header.pixels_at);

    const bool compressed = header.compression == kRle8 || header.compression == kRle4;
    if (!compressed) {
        // The last row may lack its padding.
        const std::uint64_t bytes =
            std::uint64_t{row_bytes(header)} * static_cast<std::uint64_t>(header.height - 1) +
            used_row_bytes(header);
        if (!input.holds(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kReadAhead))))
            truncated();
    }
    Image image = compressed ? allocate_blank_image(static_cast<std::uint64_t>(header.width),
                                                    static_cast<std::uint64_t>(header.height))
                             : allocate_image(static_cast<std::uint64_t>(header.width),
                                              static_cast<std::uint64_t>(header.height));
    if (compressed) {
        read_rle(input, header, palette, image);
    } else {
        const RowConverter converter(header, palette);
        // Rows from the top down are final as they are read.
        RowObserver* const rows_observer = header.top_down ? observer : nullptr;
        CancelUnlessFinished cancel(rows_observer);
        if (rows_observer != nullptr) {
            rows_observer->begin(image.pixels, image.width, image.height, header.masks[3] != 0,
                                 ImageMetadata{{}, icc});
        }
        read_rows(input, header, converter, image, rows_observer);
        cancel.release();
    }
    read_profile_if_ahead(input, header, icc);
    image.metadata.icc = std::move(icc);
    return image;
}

namespace {

// "BM", then after the file header the size of an info header that BMP has known.
bool has_bmp_signature(std::span<const unsigned char> head) {
    if (!has_bytes_at(head, 0, "BM") || head.size() < 18 || head[15] != 0 || head[16] != 0 ||
        head[17] != 0) {
        return false;
    }
    switch (head[14]) {
        case 12:
        case 16:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            return true;
        default:
            return false;
    }
}

constexpr std::array<std::string_view, 1> kBmpExtensions{"bmp"};

}  // namespace

constinit const FormatEntry kBmpFormat{
    .format = ImageFormat::bmp,
    .id = "bmp",
    .name = "BMP",
    .extensions = kBmpExtensions,
    .has_signature = has_bmp_signature,
    .read = read_bmp,
    .write = nullptr,
};

}  // namespace varnelle::plughost
