// SPDX-License-Identifier: MIT
// The strips are compressed here, not by libtiff, so that they can be compressed on several
// threads; libtiff takes them in order as raw strips and writes the directory.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codec/tiff_client.h"
#include "codec/tiff_codec.h"
#include "platform/ordered_work.h"

namespace varnelle::plughost {
namespace {

// Deflate's window is 32 KiB, so strips of about this many bytes lose next to nothing to starting
// each one afresh, and a reader needs no more than this for one.
constexpr std::size_t kStripBytes = std::size_t{256} << 10;
// libtiff's own default for Deflate.
constexpr int kLevel = Z_DEFAULT_COMPRESSION;

// Rows top to top + rows as libtiff's Deflate codec stores them with the horizontal predictor:
// RGB or RGBA samples, each but a row's first pixel's less the same sample of the pixel before it
// (modulo 256), in one zlib stream.
std::vector<unsigned char> deflate_strip(const Image& image, std::uint16_t samples,
                                         std::uint32_t top, std::uint32_t rows) {
    const auto width = static_cast<std::size_t>(image.width);
    const std::size_t row_bytes = width * samples;
    try {
        std::vector<unsigned char> raw(row_bytes * rows);
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint8_t* in = image.pixels.get() + std::size_t{top + y} * image.stride();
            unsigned char* to = raw.data() + std::size_t{y} * row_bytes;
            unsigned char before[4] = {};
            for (std::size_t x = 0; x < width; ++x, in += 4, to += samples) {
                const unsigned char pixel[4] = {in[2], in[1], in[0], in[3]};
                for (std::uint16_t c = 0; c < samples; ++c) {
                    to[c] = static_cast<unsigned char>(pixel[c] - before[c]);
                    before[c] = pixel[c];
                }
            }
        }
        z_stream stream{};
        if (deflateInit(&stream, kLevel) != Z_OK)
            throw FileError("cannot encode TIFF: cannot start the compressor");
        const std::unique_ptr<z_stream, decltype(&deflateEnd)> ended(&stream, &deflateEnd);
        // deflateBound's room takes the whole strip in one call.
        std::vector<unsigned char> deflated(deflateBound(&stream, static_cast<uLong>(raw.size())));
        stream.next_in = raw.data();
        stream.avail_in = static_cast<uInt>(raw.size());
        stream.next_out = deflated.data();
        stream.avail_out = static_cast<uInt>(deflated.size());
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
            throw FileError("cannot encode TIFF: compressor failed");
        deflated.erase(deflated.begin() + static_cast<std::ptrdiff_t>(stream.total_out),
                       deflated.end());
        return deflated;
    } catch (const std::bad_alloc&) {
        throw FileError("not enough memory to encode TIFF");
    }
}

}  // namespace

void write_tiff(OutputStream& out, const Image& image, const ImageMetadata& metadata,
                unsigned threads) {
    const bool alpha = !every_alpha_opaque(view_of(image));
    const std::uint16_t samples = alpha ? 4 : 3;
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * samples;
    const auto height = static_cast<std::uint32_t>(image.height);
    const auto strip_rows = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(kStripBytes / row_bytes, 1, std::size_t{height}));

    TiffBytes file;
    const std::string failed = "cannot encode TIFF";
    {
        const TiffHandle tiff = open_tiff(file, "w");
        if (!tiff)
            throw FileError(tiff_reason(file, failed));
        TIFF* t = tiff.get();
        bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width)) &&
                  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) &&
                  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) &&
                  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples) &&
                  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
                  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, strip_rows);
        if (ok && alpha) {
            const std::uint16_t unassociated = EXTRASAMPLE_UNASSALPHA;
            ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &unassociated);
        }
        if (ok && !metadata.icc.empty()) {
            ok = TIFFSetField(t, TIFFTAG_ICCPROFILE,
                              static_cast<std::uint32_t>(metadata.icc.size()), metadata.icc.data());
        }
        const int orientation = exif_orientation(metadata.exif);
        if (ok && orientation != 0)
            ok = TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(orientation));
        if (!ok)
            throw FileError(tiff_reason(file, failed));

        // Each strip compressed on any thread, written in order: the same bytes for any number of
        // threads.
        const std::size_t strips = (std::size_t{height} + strip_rows - 1) / strip_rows;
        run_in_order<std::vector<unsigned char>>(
            strips, threads,
            [&](std::size_t index) {
                const auto top = static_cast<std::uint32_t>(index) * strip_rows;
                return deflate_strip(image, samples, top, std::min(strip_rows, height - top));
            },
            [&](std::size_t index, std::vector<unsigned char>& strip) {
                const auto bytes = static_cast<tmsize_t>(strip.size());
                if (TIFFWriteRawStrip(t, static_cast<std::uint32_t>(index), strip.data(), bytes) !=
                    bytes) {
                    throw FileError(file.failed ? "not enough memory to encode TIFF"
                                                : tiff_reason(file, failed));
                }
                strip = {};
            });
        if (!TIFFWriteDirectory(t))
            throw FileError(file.failed ? "not enough memory to encode TIFF"
                                        : tiff_reason(file, failed));
    }
    if (file.failed || !file.error.empty())
        throw FileError(tiff_reason(file, failed));
    out.write(file.bytes.data(), file.bytes.size());
}

}  // namespace varnelle::plughost
