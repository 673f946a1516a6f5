// SPDX-License-Identifier: MIT
#include "codec/decode_budget.h"

#include <algorithm>
#include <string>

#include "codec/image.h"
#include "platform/file_error.h"

namespace varnelle::plughost {

// Weighs an image's declared dimensions against what one input may cost, before a decoder
// allocates its pixels. check takes its ceiling from pixels(), where an explicit limit replaces
// the allowance derived from the file's size. held_bytes() depends on the limit alone.
DecodeBudget::DecodeBudget(const DecodeLimits& limits, std::optional<std::uint64_t> file_bytes)
    : limits_(limits), file_bytes_(file_bytes) {}

std::uint64_t DecodeBudget::pixels() const {
    if (limits_.max_pixels)
        return std::min(*limits_.max_pixels, kMaxPixels);
    // An unknown size counts as 0 bytes, which leaves the kFreePixels floor below.
    const std::uint64_t bytes = file_bytes_.value_or(0);
    // Compared before multiplying: a file of more than 2^54 bytes would wrap around.
    if (bytes >= kMaxPixels / kPixelsPerFileByte)
        return kMaxPixels;
    // The floor decides up to 16 KiB: 16384 * 1024 is exactly 2^24.
    return std::max(kFreePixels, bytes * kPixelsPerFileByte);
}

std::uint64_t DecodeBudget::held_bytes() const {
    const std::uint64_t most =
        limits_.max_pixels ? std::min(*limits_.max_pixels, kMaxPixels) : kMaxPixels;
    // The 64 MiB floor applies below 2^23 pixels.
    return std::max(std::uint64_t{64} << 20, most * 8);
}

void DecodeBudget::check(std::uint64_t width, std::uint64_t height, std::string_view what) const {
    // Has to come first: unchecked, 2^32 x 2^32 would wrap to a count of 0 and pass.
    check_image_size(width, height, what);
    const std::uint64_t count = width * height;  // within kMaxPixels after the check
    if (count <= pixels())
        return;
    const std::string size = std::string(what) + " of " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels";
    // count is within kMaxPixels here, so the limit that was exceeded is the user's own number,
    // not the cap.
    if (limits_.max_pixels)
        throw FileError(size + " exceeds --max-pixels " + std::to_string(*limits_.max_pixels));
    const std::string file =
        file_bytes_ ? "a " + std::to_string(*file_bytes_) + "-byte file" : "a file of unknown size";
    throw FileError(size + " from " + file + ", more than " + std::to_string(kPixelsPerFileByte) +
                    " a byte beyond " + std::to_string(kFreePixels) +
                    ", as a decompression bomb has; --max-pixels " + std::to_string(count) +
                    " decodes it");
}

}  // namespace varnelle::plughost
