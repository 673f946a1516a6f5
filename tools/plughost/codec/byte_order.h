// SPDX-License-Identifier: MIT
// Unsigned integers as file formats store them: the most significant byte first (big-endian: PNG,
// JPEG's and HEIF's boxes, "MM" TIFF) or last (little-endian: BMP, RIFF, "II" TIFF).
#ifndef VARNELLE_PLUGHOST_CODEC_BYTE_ORDER_H
#define VARNELLE_PLUGHOST_CODEC_BYTE_ORDER_H

#include <cstddef>
#include <cstdint>

namespace varnelle::plughost {

enum class ByteOrder { big, little };

// The `size` bytes at `bytes`, 1 to 4 of them, as one number.
inline std::uint32_t read_unsigned(const unsigned char* bytes, std::size_t size, ByteOrder order) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = value << 8 | bytes[order == ByteOrder::big ? i : size - 1 - i];
    return value;
}

// `value` as `size` bytes at `out`, 1 to 4 of them.
inline void write_unsigned(unsigned char* out, std::size_t size, std::uint32_t value,
                           ByteOrder order) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t shift = 8 * (order == ByteOrder::big ? size - 1 - i : i);
        out[i] = static_cast<unsigned char>(value >> shift & 0xFF);
    }
}

// The fixed sizes, for the loops over pixels and headers.
inline std::uint16_t little_endian16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

inline std::uint32_t little_endian32(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

inline std::uint32_t big_endian32(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

inline void put_big_endian32(unsigned char* out, std::uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

}  // namespace varnelle::plughost

#endif
