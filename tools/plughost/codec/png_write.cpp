// SPDX-License-Identifier: MIT
// How the bands join into one stream: png_bands.h. Each band is written as an IDAT chunk as soon
// as it and all before it are done, so only a few compressed bands are ever held at once.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ordered_work.h"
#include "png_bands.h"
#include "png_chunks.h"
#include "png_codec.h"

namespace varnelle::plughost {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Measured on a 24-megapixel photograph filtered by the module: level 5 is the fastest whose
// output is no larger than what libpng's simplified writer produced with all of its row filters.
constexpr int kLevel = 5;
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

    void add(const unsigned char* data, std::size_t size, int flush, std::vector<unsigned char>& out) {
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
DeflatedBand deflate_band(PixelView image, std::int32_t first_row, std::int32_t rows,
                          bool last) {
    const std::size_t row_bytes = 1 + static_cast<std::size_t>(image.width) * Channels;
    std::vector<unsigned char> scratch(row_bytes * kRowsPerStep);
    DeflatedBand band;
    Deflater deflater;
    for (std::int32_t row = first_row; row < first_row + rows;) {
        const auto step = static_cast<std::int32_t>(
            std::min<std::size_t>(kRowsPerStep, static_cast<std::size_t>(first_row + rows - row)));
        for (std::int32_t i = 0; i < step; ++i) {
            const std::uint8_t* bgra = image.pixels + (row + i) * image.stride();
            band.opaque &= filter_row<Channels>(bgra, row + i == 0 ? nullptr : bgra - image.stride(),
                                                image.width, scratch.data() + i * row_bytes);
        }
        const std::size_t size = row_bytes * static_cast<std::size_t>(step);
        band.adler = adler32_z(band.adler, scratch.data(), size);
        band.bytes += size;
        row += step;
        const bool band_done = row == first_row + rows;
        deflater.add(scratch.data(), size,
                     !band_done ? Z_NO_FLUSH : last ? Z_FINISH : Z_FULL_FLUSH, band.deflated);
    }
    // Bands may wait for their turn to be written: hold no more than their bytes.
    band.deflated.shrink_to_fit();
    return band;
}

void put_big_endian(unsigned char* out, std::uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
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

bool every_alpha_opaque(PixelView image) {
    const std::uint8_t* p = image.pixels;
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < count; ++i) {
        if (p[i * 4 + 3] != 255)
            return false;
    }
    return true;
}

PngBandWriter::PngBandWriter(OutputStream& out, PixelView image, bool opaque,
                             const ImageMetadata& metadata)
    : out_(out) {
    out.write(kSignature, sizeof kSignature);
    unsigned char header[13] = {};
    put_big_endian(header, static_cast<std::uint32_t>(image.width));
    put_big_endian(header + 4, static_cast<std::uint32_t>(image.height));
    header[8] = 8;               // bits per sample
    header[9] = opaque ? 2 : 6;  // colour type: RGB or RGBA
    // Compression, filter method and interlacing stay 0: deflate, the five filters, none.
    write_png_chunk(out, "IHDR", header);
    write_png_metadata(out, metadata);
}

void PngBandWriter::add(DeflatedBand& band) {
    if (first_) {
        // The zlib header: deflate with a 32 KiB window; FLEVEL 1 ("fast") for level 5, then the
        // check bits that make the pair a multiple of 31.
        const unsigned char cmf = 0x78;
        unsigned char flg = 1 << 6;
        flg = static_cast<unsigned char>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
        const unsigned char zlib_header[2] = {cmf, flg};
        band.deflated.insert(band.deflated.begin(), zlib_header, zlib_header + 2);
        first_ = false;
    }
    write_png_chunk(out_, "IDAT", band.deflated);
    adler_ = adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.bytes));
    band.deflated = {};
}

void PngBandWriter::finish() {
    unsigned char trailer[4];
    put_big_endian(trailer, static_cast<std::uint32_t>(adler_));
    write_png_chunk(out_, "IDAT", trailer);
    write_png_chunk(out_, "IEND", {});
}

void write_png(OutputStream& out, const Image& image, const ImageMetadata& metadata,
               unsigned threads) {
    write_png_view(out, view_of(image), metadata, threads);
}

void write_png_view(OutputStream& out, PixelView view, const ImageMetadata& metadata,
                    unsigned threads) {
    const bool opaque = every_alpha_opaque(view);
    const int channels = opaque ? 3 : 4;
    PngBandWriter writer(out, view, opaque, metadata);
    run_in_order<DeflatedBand>(
        png_band_count(view, channels), threads,
        [&](std::size_t i) { return deflate_png_band(view, channels, i); },
        [&](std::size_t, DeflatedBand& band) { writer.add(band); });
    writer.finish();
}

}  // namespace varnelle::plughost
