// SPDX-License-Identifier: MIT
#include "codec/png_bands.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/byte_order.h"
#include "codec/png_chunks.h"
#include "platform/file_error.h"

namespace varnelle::plughost {
namespace {

// Measured on a 24-megapixel photograph filtered by the module: level 5 is the fastest whose
// output is no larger than what libpng's simplified writer produced with all of its row filters.
constexpr int kLevel = 5;

// The two bytes zlib itself would put before a stream deflated at `level` with a 32 KiB window:
// the bands are raw deflate, so the writer adds them. FLEVEL is zlib's own mapping of the level;
// the check bits make the pair a multiple of 31.
constexpr std::array<unsigned char, 2> zlib_header(int level) {
    const unsigned cmf = 0x78;  // deflate, 32 KiB window
    const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned flg = flevel << 6;
    flg += (31 - (cmf * 256 + flg) % 31) % 31;
    return {static_cast<unsigned char>(cmf), static_cast<unsigned char>(flg)};
}
static_assert(zlib_header(5)[0] == 0x78 && zlib_header(5)[1] == 0x5E);
static_assert(zlib_header(6)[1] == 0x9C && zlib_header(9)[1] == 0xDA && zlib_header(1)[1] == 0x01);
// About this many filtered bytes per band: enough that the restarted dictionary costs nothing
// measurable, few enough that two threads share even a 2-megapixel image.
constexpr std::size_t kBandBytes = std::size_t{2} << 20;
// Rows filtered at once into a band's scratch buffer before deflating them.
constexpr std::size_t kRowsPerStep = 16;
constexpr unsigned char kFilterUp = 2;

// One row in PNG order (RGB or RGBA) minus the row above, behind the Up filter's type byte.
// `above` is null for the first row, whose row above counts as zeros.
// Returns whether every alpha of the row is 255.
template <int Channels>
bool filter_row(const std::uint8_t* bgra, const std::uint8_t* above, std::int32_t width,
                unsigned char* out) {
    unsigned opaque = 255;
    for (std::int32_t x = 0; x < width; ++x)
        opaque &= bgra[x * 4 + 3];
    *out++ = kFilterUp;
    if (above == nullptr) {
        for (std::int32_t x = 0; x < width; ++x, bgra += 4, out += Channels) {
            out[0] = bgra[2];
            out[1] = bgra[1];
            out[2] = bgra[0];
            if constexpr (Channels == 4)
                out[3] = bgra[3];
        }
        return opaque == 255;
    }
    for (std::int32_t x = 0; x < width; ++x, bgra += 4, above += 4, out += Channels) {
        out[0] = static_cast<unsigned char>(bgra[2] - above[2]);
        out[1] = static_cast<unsigned char>(bgra[1] - above[1]);
        out[2] = static_cast<unsigned char>(bgra[0] - above[0]);
        if constexpr (Channels == 4)
            out[3] = static_cast<unsigned char>(bgra[3] - above[3]);
    }
    return opaque == 255;
}

class Deflater {
public:
    Deflater() {
        if (deflateInit2(&stream_, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw FileError("cannot write PNG: cannot start the compressor");
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void add(const unsigned char* data, std::size_t size, int flush,
             std::vector<unsigned char>& out) {
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = static_cast<uInt>(size);
        for (;;) {
            if (out.capacity() - out.size() < 4096)
                out.reserve(out.capacity() + std::max<std::size_t>(out.capacity() / 2, 1 << 16));
            const std::size_t before = out.size();
            const std::size_t room = out.capacity() - before;
            out.resize(out.capacity());
            stream_.next_out = out.data() + before;
            stream_.avail_out = static_cast<uInt>(room);
            const int status = deflate(&stream_, flush);
            out.resize(before + room - stream_.avail_out);
            if (status == Z_STREAM_ERROR)
                throw FileError("cannot write PNG: compressor failed");
            // Done once all input is taken and the flush left room to spare.
            if (stream_.avail_in == 0 && stream_.avail_out != 0)
                return;
        }
    }

private:
    z_stream stream_{};
};

template <int Channels>
DeflatedBand deflate_band(PixelView image, std::int32_t first_row, std::int32_t rows, bool last) {
    const std::size_t row_bytes = 1 + static_cast<std::size_t>(image.width) * Channels;
    // No more rows than the band has: a band of very wide rows may be a single row.
    std::vector<unsigned char> scratch(row_bytes *
                                       std::min(kRowsPerStep, static_cast<std::size_t>(rows)));
    DeflatedBand band;
    Deflater deflater;
    for (std::int32_t row = first_row; row < first_row + rows;) {
        const auto step = static_cast<std::int32_t>(
            std::min<std::size_t>(kRowsPerStep, static_cast<std::size_t>(first_row + rows - row)));
        for (std::int32_t i = 0; i < step; ++i) {
            const std::uint8_t* bgra = image.pixels + (row + i) * image.stride();
            band.opaque &=
                filter_row<Channels>(bgra, row + i == 0 ? nullptr : bgra - image.stride(),
                                     image.width, scratch.data() + i * row_bytes);
        }
        const std::size_t size = row_bytes * static_cast<std::size_t>(step);
        band.adler = adler32_z(band.adler, scratch.data(), size);
        band.bytes += size;
        row += step;
        const bool band_done = row == first_row + rows;
        deflater.add(scratch.data(), size,
                     !band_done ? Z_NO_FLUSH
                     : last     ? Z_FINISH
                                : Z_FULL_FLUSH,
                     band.deflated);
    }
    // Bands may wait for their turn to be written: hold no more than their bytes.
    band.deflated.shrink_to_fit();
    return band;
}

}  // namespace

std::int32_t png_band_rows(PixelView image, int channels) {
    const std::size_t row_bytes = 1 + static_cast<std::size_t>(image.width) * channels;
    return static_cast<std::int32_t>(
        std::clamp<std::size_t>(kBandBytes / row_bytes, 1, static_cast<std::size_t>(image.height)));
}

std::size_t png_band_count(PixelView image, int channels) {
    const auto rows = static_cast<std::size_t>(png_band_rows(image, channels));
    return (static_cast<std::size_t>(image.height) + rows - 1) / rows;
}

DeflatedBand deflate_png_band(PixelView image, int channels, std::size_t index) {
    const std::int32_t rows = png_band_rows(image, channels);
    const auto first = static_cast<std::int32_t>(index) * rows;
    const bool last = index + 1 == png_band_count(image, channels);
    const std::int32_t count = std::min(rows, image.height - first);
    return channels == 3 ? deflate_band<3>(image, first, count, last)
                         : deflate_band<4>(image, first, count, last);
}

PngBandWriter::PngBandWriter(OutputStream& out, PixelView image, bool opaque,
                             const ImageMetadata& metadata)
    : out_(out) {
    out.write(kPngSignature.data(), kPngSignature.size());
    unsigned char header[13] = {};
    put_big_endian32(header, static_cast<std::uint32_t>(image.width));
    put_big_endian32(header + 4, static_cast<std::uint32_t>(image.height));
    header[8] = 8;               // bits per sample
    header[9] = opaque ? 2 : 6;  // colour type: RGB or RGBA
    // Compression, filter method and interlacing stay 0: deflate, the five filters, none.
    write_png_chunk(out, "IHDR", header);
    write_png_metadata(out, metadata);
}

void PngBandWriter::add(DeflatedBand& band) {
    if (first_) {
        constexpr std::array<unsigned char, 2> header = zlib_header(kLevel);
        band.deflated.insert(band.deflated.begin(), header.begin(), header.end());
        first_ = false;
    }
    write_png_chunk(out_, "IDAT", band.deflated);
    adler_ = adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.bytes));
    band.deflated = {};
}

void PngBandWriter::finish() {
    unsigned char trailer[4];
    put_big_endian32(trailer, static_cast<std::uint32_t>(adler_));
    write_png_chunk(out_, "IDAT", trailer);
    write_png_chunk(out_, "IEND", {});
}

}  // namespace varnelle::plughost
