// SPDX-License-Identifier: MIT
// What one input may cost to decode, set against the size of its file: a few bytes that declare or
// decode to a huge image (a decompression bomb) are refused before the pixels are allocated, while
// a large photo, whose file is large too, is decoded as ever.
#ifndef VARNELLE_PLUGHOST_CODEC_DECODE_BUDGET_H
#define VARNELLE_PLUGHOST_CODEC_DECODE_BUDGET_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnelle::plughost {

// An image up to this many pixels (4096 x 4096, 64 MiB decoded) is decoded from any file.
inline constexpr std::uint64_t kFreePixels = std::uint64_t{1} << 24;
// Beyond them, the file must hold a byte for every this many pixels. Photos take a byte for 2 to
// 20 pixels; the most compressed real files found (bilevel scans) about 320.
inline constexpr std::uint64_t kPixelsPerFileByte = 1024;

// The user's setting (--max-pixels).
struct DecodeLimits {
    // Pixels an input may decode to whatever its file's size, up to kMaxPixels; empty: the
    // default budget, kFreePixels or kPixelsPerFileByte a byte of the file, whichever is more.
    std::optional<std::uint64_t> max_pixels;
};

// One input's budget: the limits and its file's size.
class DecodeBudget {
public:
    // file_bytes: the whole file's, or nullopt when it is not known (a pipe): then the budget is
    // what any file gets.
    DecodeBudget(const DecodeLimits& limits, std::optional<std::uint64_t> file_bytes);

    // The pixels this input may decode to.
    std::uint64_t pixels() const;

    // The bytes of a file that a decoder may hold whole: eight for each pixel the limits allow
    // (16-bit RGBA uncompressed, the widest samples read), at least 64 MiB.
    std::uint64_t held_bytes() const;

    // Checks the image's size (check_image_size) and then the budget. `what` names what is
    // checked in the message ("image", "TIFF tiles"). Throws FileError: over the budget, the
    // message says how to raise it.
    void check(std::uint64_t width, std::uint64_t height, std::string_view what = "image") const;

private:
    DecodeLimits limits_;
    std::optional<std::uint64_t> file_bytes_;
};

}  // namespace varnelle::plughost

#endif
