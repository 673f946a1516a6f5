// SPDX-License-Identifier: MIT
#include "bomb_files.h"

#include <zlib.h>

#include <array>
#include <stdexcept>
#include <vector>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace varnelle::test {
namespace {

// Writes the low byte first and drops what lies above 16 bits: 0x1234 becomes 34 12. The other
// little-endian writers build on this one.
void put16le(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8 & 0xFF);
}
void put32le(std::string& out, std::uint32_t value) {
    put16le(out, value & 0xFFFF);
    put16le(out, value >> 16);
}
void put24le(std::string& out, std::uint32_t value) {
    put16le(out, value & 0xFFFF);
    out += static_cast<char>(value >> 16 & 0xFF);
}
// Big-endian pair of the above, for PNG, JPEG and HEIF fields. Higher bits are dropped here too.
void put16be(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value >> 8 & 0xFF);
    out += static_cast<char>(value & 0xFF);
}
void put32be(std::string& out, std::uint32_t value) {
    put16be(out, value >> 16);
    put16be(out, value & 0xFFFF);
}

// Zeros deflated at the best ratio zlib reaches, streamed so that they are never held.
std::string deflated_zeros(std::uint64_t count) {
    // Zeroed allocator fields make zlib use its own malloc and free.
    z_stream stream{};
    if (deflateInit(&stream, 9) != Z_OK)
        throw std::runtime_error("deflateInit");
    // One block of 1 MiB, made on the first call and fed again and again.
    static const std::vector<unsigned char> zeros(std::size_t{1} << 20);
    std::string out;
    std::array<unsigned char, 1 << 16> buffer{};
    std::uint64_t left = count;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // Refilled once deflate has used up the last piece. A count of 2.5 MiB goes in as 1, 1 and
        // 0.5 MiB.
        if (stream.avail_in == 0 && left != 0) {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            stream.next_in = const_cast<Bytef*>(zeros.data());
            stream.avail_in = static_cast<uInt>(take);
            left -= take;
        }
        stream.next_out = buffer.data();
        stream.avail_out = buffer.size();
        // The subtraction above has already happened, so the last piece goes in with Z_FINISH. The
        // loop repeats that call until the stream end is written, however many output buffers it
        // takes. A count of 0 finishes at once, as a valid empty stream.
        status = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
    }
    deflateEnd(&stream);
    return out;
}

// The length field counts the data alone, while the CRC covers the type and the data, so both are
// joined before the checksum.
void png_chunk_to(std::string& out, const char* type, const std::string& data) {
    put32be(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    put32be(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
}

// The RIFF size counts "WEBP" and the chunks but not the 8 bytes before them.
std::string riff(const std::string& chunks) {
    std::string out = "RIFF";
    put32le(out, static_cast<std::uint32_t>(4 + chunks.size()));
    return out + "WEBP" + chunks;
}

// The size field gives the data's true length; the zero that pads odd data to an even length isn't
// counted.
std::string webp_chunk_of(const char* type, const std::string& data) {
    std::string out = type;
    put32le(out, static_cast<std::uint32_t>(data.size()));
    out += data;
    if (data.size() % 2 != 0)
        out += '\0';
    return out;
}

// A VP8L stream of that size: no transform, no colour cache, no meta codes, and five prefix codes
// of one symbol each (simple code, one symbol, 1-bit symbol 0), so that no pixel takes a bit.
std::string vp8l_of_nothing(std::uint32_t width, std::uint32_t height) {
    std::string data = "\x2F";
    // Each side is stored less one in 14 bits, so both must be 1 to 16384.
    const std::uint32_t size = (width - 1) | (height - 1) << 14;  // alpha hint 0, version 0
    put32le(data, size);
    // Bits from the lowest: 0 0 0, then 1 0 0 0 five times.
    std::uint32_t bits = 0;
    // The five codes take 4 bits each from bit 3 on, so bits 3, 7, 11, 15 and 19 are set:
    // 0x088888. That is 23 bits, which fit the 3 bytes written.
    int at = 3;
    for (int code = 0; code < 5; ++code, at += 4)
        bits |= 1u << at;
    put24le(data, bits);
    return data;
}

}  // namespace

// The image data is complete: a row of 1-bit pixels is one filter byte plus the width rounded up
// to bytes, 3 bytes for width 10. At 100000 x 100000 that is 1250100000 bytes of zeros, which
// deflate shrinks about a thousandfold.
std::string png_bomb(std::uint32_t width, std::uint32_t height) {
    std::string out = "\x89PNG\r\n\x1A\n";
    std::string header;
    put32be(header, width);
    put32be(header, height);
    header += std::string("\x01\x00\x00\x00\x00", 5);  // 1-bit grey, deflate, no interlacing
    png_chunk_to(out, "IHDR", header);
    // Each row its filter byte (None) and its bits.
    png_chunk_to(out, "IDAT", deflated_zeros(std::uint64_t{height} * (1 + (width + 7) / 8)));
    png_chunk_to(out, "IEND", "");
    return out;
}

// A file of 140 bytes whatever the sides are, since they appear in the frame header alone. They
// are written as 16 bits, so neither may exceed 65535.
std::string jpeg_bomb(std::uint32_t width, std::uint32_t height) {
    std::string out = "\xFF\xD8";
    out += "\xFF\xDB";  // one quantisation table of ones
    // Segment lengths count their own two bytes: 2 + 1 table byte + 64 values.
    put16be(out, 67);
    out += '\0';
    out += std::string(64, '\x01');
    out += "\xFF\xC0";  // baseline, 8 bits, one component
    put16be(out, 11);
    out += '\x08';
    put16be(out, height);
    put16be(out, width);
    out += std::string("\x01\x01\x11\x00", 4);
    // DC and AC tables of one 1-bit code each: DC difference 0, end of block.
    for (const char table : {'\x00', '\x10'}) {
        out += "\xFF\xC4";
        put16be(out, 2 + 1 + 16 + 1);
        // The high half of this byte is the table class, 0 for DC and 1 for AC; the low half is
        // table number 0. Then come 16 counts of codes by length, with one code of length 1, and
        // its symbol 0.
        out += table;
        out += '\x01';
        out += std::string(15, '\0');
        out += '\0';
    }
    out += "\xFF\xDA";
    put16be(out, 8);
    out += std::string("\x01\x01\x00\x00\x3F\x00", 6);
    // The end marker follows the scan header directly, so the scan holds no coded data at all.
    return out + "\xFF\xD9";
}

std::string webp_lossless_bomb(std::uint32_t width, std::uint32_t height) {
    return riff(webp_chunk_of("VP8L", vp8l_of_nothing(width, height)));
}

// The large size is in the canvas alone; the one frame is a single pixel. Canvas sides are stored
// less one in 24 bits.
std::string webp_canvas_bomb(std::uint32_t width, std::uint32_t height) {
    std::string vp8x;
    put32le(vp8x, 0x02);  // animation
    put24le(vp8x, width - 1);
    put24le(vp8x, height - 1);
    std::string anim;
    put32le(anim, 0);  // background
    put16le(anim, 0);  // loops
    std::string frame;
    put24le(frame, 0);
    put24le(frame, 0);
    // Frame sides are stored less one as well, so 0 means 1.
    put24le(frame, 0);  // 1 x 1
    put24le(frame, 0);
    put24le(frame, 100);  // duration
    frame += '\0';
    frame += webp_chunk_of("VP8L", vp8l_of_nothing(1, 1));
    return riff(webp_chunk_of("VP8X", vp8x) + webp_chunk_of("ANIM", anim) +
                webp_chunk_of("ANMF", frame));
}

std::string bmp_rle_bomb(std::uint32_t width, std::uint32_t height) {
    // File header, info header and two palette entries of 4 bytes: the pixel data starts at 62,
    // and the whole file is 64 bytes.
    const std::uint32_t pixels_at = 14 + 40 + 8;
    std::string out = "BM";
    put32le(out, pixels_at + 2);
    put32le(out, 0);
    put32le(out, pixels_at);
    put32le(out, 40);
    put32le(out, width);
    put32le(out, height);
    put16le(out, 1);
    put16le(out, 8);
    put32le(out, 1);  // RLE8
    put32le(out, 2);
    put32le(out, 2835);
    put32le(out, 2835);
    put32le(out, 2);  // colours
    put32le(out, 0);
    out += std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);
    return out + std::string("\x00\x01", 2);  // end of bitmap
}

// The screen is large and the one image on it is 1 x 1. LZW codes start at 3 bits and are packed
// from the lowest bit: clear 4, index 0 and end 5 give 4 + (0 << 3) + (5 << 6) = 0x144, the bytes
// 44 01.
std::string gif_bomb(std::uint32_t width, std::uint32_t height) {
    std::string out = "GIF89a";
    put16le(out, width);
    put16le(out, height);
    out += std::string("\x80\x00\x00", 3);  // a global map of 2 colours
    out += std::string("\0\0\0\xFF\xFF\xFF", 6);
    out += ',';
    put16le(out, 0);
    put16le(out, 0);
    put16le(out, 1);
    put16le(out, 1);
    out += '\0';
    // LZW, 2-bit minimum: clear, index 0, end.
    out += std::string("\x02\x02\x44\x01\x00", 5);
    return out + ";";
}

std::string tiff_tile_bomb(std::uint32_t width, std::uint32_t height) {
    constexpr std::uint32_t kTile = 256;
    // One compressed tile serves the whole image, as the offsets all point to it. The file grows
    // by 8 bytes a tile, not by the tile's data.
    const std::string tile = deflated_zeros(std::uint64_t{kTile} * kTile);
    // Sides are rounded up to whole tiles: 1000 x 300 takes 4 x 2 = 8.
    const std::uint32_t tiles = ((width + kTile - 1) / kTile) * ((height + kTile - 1) / kTile);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint32_t kEntries = 10;
    const std::uint32_t ifd_at = 8;
    // The directory is a 2-byte count, 12 bytes an entry and a 4-byte link, so the arrays start at
    // 134. With 8 tiles the byte counts are at 166 and the tile at 198. The writes below must keep
    // this order.
    const std::uint32_t arrays_at = ifd_at + 2 + kEntries * 12 + 4;
    const std::uint32_t counts_at = arrays_at + 4 * tiles;
    const std::uint32_t tile_at = counts_at + 4 * tiles;
    // TIFF wants entries in ascending tag order. A value of up to 4 bytes sits in the entry
    // itself, so with one tile 324 and 325 hold the offset and size directly instead of pointing
    // to an array.
    const Entry entries[kEntries] = {
        {256, 4, 1, width},
        {257, 4, 1, height},
        {258, 3, 1, 8},
        {259, 3, 1, 8},
        {262, 3, 1, 1},
        {277, 3, 1, 1},
        {322, 4, 1, kTile},
        {323, 4, 1, kTile},
        {324, 4, tiles, tiles == 1 ? tile_at : arrays_at},
        {325, 4, tiles, tiles == 1 ? static_cast<std::uint32_t>(tile.size()) : counts_at},
    };
    std::string out = std::string("II*\0", 4);
    put32le(out, ifd_at);
    put16le(out, kEntries);
    for (const Entry& entry : entries) {
        put16le(out, entry.tag);
        put16le(out, entry.type);
        put32le(out, entry.count);
        put32le(out, entry.value);
    }
    // No further directory.
    put32le(out, 0);
    for (std::uint32_t i = 0; i < tiles; ++i)
        put32le(out, tile_at);
    for (std::uint32_t i = 0; i < tiles; ++i)
        put32le(out, static_cast<std::uint32_t>(tile.size()));
    return out + tile;
}

std::string with_ispe(std::string file, std::uint32_t width, std::uint32_t height) {
    // An ispe box: size, "ispe", version and flags, width, height (big-endian).
    for (std::size_t at = file.find("ispe"); at != std::string::npos;
         at = file.find("ispe", at + 4)) {
        // Width and height end 16 bytes after the start of the name; a match too near the end of
        // the file can't hold them.
        if (at + 16 > file.size())
            break;
        std::string size;
        put32be(size, width);
        put32be(size, height);
        // Eight bytes replace eight, so box sizes and file offsets stay right.
        file.replace(at + 8, 8, size);
    }
    return file;
}

// A file of the HEIF seed corpus in the source tree.
std::string heif_seed_file(const char* name) {
    std::ifstream in(
        std::filesystem::path(VARNELLE_SOURCE_DIR) / "fuzz/corpus/heif_load_fuzzer" / name,
        std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("no seed ") + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The coded picture stays that of the seed; what changes is the size the file declares.
std::string heic_bomb(std::uint32_t width, std::uint32_t height) {
    return with_ispe(heif_seed_file("lossless.heic"), width, height);
}

std::string avif_bomb(std::uint32_t width, std::uint32_t height) {
    return with_ispe(heif_seed_file("lossless_alpha.avif"), width, height);
}

std::string heic_grid_bomb(std::uint32_t width, std::uint32_t height) {
    if (width > 0xFFFF || height > 0xFFFF)
        throw std::invalid_argument("a grid bomb's sides take 16 bits");
    std::string file = heif_seed_file("lossless.heic");
    // heif-enc puts the grid's descriptor in idat: version, flags (0: 16-bit sizes), rows and
    // columns less one, output width and height.
    const std::size_t idat = file.find("idat");
    // Counted from the name, version is at 4, flags at 5, rows and columns at 6 and 7, and the
    // sizes at 8 to 11. Nonzero flags could mean 32-bit sizes, which would put the height
    // elsewhere.
    if (idat == std::string::npos || idat + 12 > file.size() || file[idat + 5] != 0)
        throw std::runtime_error("lossless.heic holds no grid descriptor");
    std::string size;
    // Written big-endian, the width comes first: 16384 x 8192 gives 40 00 20 00.
    put32be(size, width << 16 | height);
    file.replace(idat + 8, 4, size);
    return file;
}

// The table is static, so the span stays valid after the return.
std::span<const Bomb> bombs() {
    static constexpr Bomb kBombs[] = {
        {"png", png_bomb, true},
        {"jpeg", jpeg_bomb, false},
        {"webp_lossless", webp_lossless_bomb, true},
        {"webp_canvas", webp_canvas_bomb, true},
        {"bmp_rle", bmp_rle_bomb, true},
        {"gif", gif_bomb, true},
        {"tiff_tiles", tiff_tile_bomb, true},
        {"heic", heic_bomb, false},
        {"avif", avif_bomb, false},
        {"heic_grid", heic_grid_bomb, false},
    };
    return kBombs;
}

}  // namespace varnelle::test
