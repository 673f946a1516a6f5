// SPDX-License-Identifier: MIT
#include "codec/image_metadata.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "codec/byte_order.h"
#include "codec/exif_thumbnail.h"

namespace varnelle::plughost {

bool starts_with_tiff_header(std::string_view exif) {
    // The length is given because the mark contains a zero byte, at which a view built from the
    // bare literal would end.
    return exif.starts_with(std::string_view("II*\0", 4)) ||
           exif.starts_with(std::string_view("MM\0*", 4));
}

ImageMetadata metadata_for_output(ImageMetadata input) {
    const std::string_view icc = input.icc;
    // The colour space is the four bytes at offset 16, padded with a space. The size test must
    // come first, as substr throws when its start lies beyond the end.
    if (icc.size() < 20 || icc.substr(16, 4) != "RGB ")
        input.icc.clear();
    input.exif = without_exif_thumbnail(std::move(input.exif));
    return input;
}

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

// An unsigned field of `size` bytes at `at`, in the record's byte order.
std::uint32_t field(std::string_view exif, std::size_t at, std::size_t size) {
    // Does no bounds check: callers make sure that the record isn't empty and that at + size lies
    // within it.
    return read_unsigned(reinterpret_cast<const unsigned char*>(exif.data()) + at, size,
                         exif[0] == 'M' ? ByteOrder::big : ByteOrder::little);
}

}  // namespace

int exif_orientation(std::string_view exif) {
    if (exif.size() < 8 || !starts_with_tiff_header(exif))
        return 0;
    // Held in 64 bits so that an offset near the 32-bit limit can't wrap when 2 is added and slip
    // past the size check.
    const std::uint64_t directory = field(exif, 4, 4);
    if (directory + 2 > exif.size())
        return 0;
    const std::uint32_t entries = field(exif, directory, 2);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow the 2-byte count: with the directory at 8, entry 1 starts at
        // 8 + 2 + 12 = 22.
        const std::uint64_t entry = directory + 2 + std::uint64_t{12} * i;
        if (entry + 12 > exif.size())
            return 0;
        if (field(exif, entry, 2) != kOrientationTag)
            continue;
        if (field(exif, entry + 2, 2) != kShortType || field(exif, entry + 4, 4) != 1)
            return 0;
        // A SHORT sits in the first two bytes of the 4-byte value field in either byte order, so
        // two bytes are read, not four.
        const std::uint32_t value = field(exif, entry + 8, 2);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
    }
    return 0;
}

std::string exif_with_orientation(int orientation) {
    // Header, directory at 8 with one entry (tag, type SHORT, count 1, value), no next directory.
    const auto value = static_cast<char>(orientation);
    // The explicit 18 keeps the zero bytes: 8 of header, 2 of entry count, 8 of tag, type and
    // count. The 8 bytes added hold the value, its padding and the zero next-directory offset, 26
    // in all. exif_orientation finds the entry at 10 and its value at 18.
    return std::string(
               "II*\0\x08\0\0\0"
               "\x01\0"
               "\x12\x01\x03\0\x01\0\0\0",
               18) +
           std::string{value, '\0', '\0', '\0', '\0', '\0', '\0', '\0'};
}

}  // namespace varnelle::plughost
