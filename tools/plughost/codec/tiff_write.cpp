// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/tiff_client.h"
#include "codec/tiff_codec.h"

namespace varnelle::plughost {
namespace {

// Deflate's window is 32 KiB, so strips of about this many bytes lose next to nothing to starting
// each one afresh, and a reader needs no more than this for one.
constexpr std::size_t kStripBytes = std::size_t{256} << 10;

}  // namespace

void write_tiff(OutputStream& out, const Image& image, const ImageMetadata& metadata) {
    const bool alpha = !every_alpha_opaque(view_of(image));
    const std::uint16_t samples = alpha ? 4 : 3;
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * samples;
    const auto strip_rows = static_cast<std::uint32_t>(std::clamp<std::size_t>(
        kStripBytes / row_bytes, 1, static_cast<std::size_t>(image.height)));

    TiffBytes file;
    const std::string failed = "cannot encode TIFF";
    {
        const TiffHandle tiff = open_tiff(file, "w");
        if (!tiff)
            throw FileError(tiff_reason(file, failed));
        TIFF* t = tiff.get();
        bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width)) &&
                  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height)) &&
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

        // BGRA to RGB or RGBA, a strip at a time.
        std::vector<std::uint8_t> strip(row_bytes * strip_rows);
        const std::uint8_t* pixels = image.pixels.get();
        for (std::uint32_t top = 0, index = 0; top < static_cast<std::uint32_t>(image.height);
             top += strip_rows, ++index) {
            const std::uint32_t rows =
                std::min(strip_rows, static_cast<std::uint32_t>(image.height) - top);
            const std::size_t count = std::size_t{rows} * static_cast<std::size_t>(image.width);
            const std::uint8_t* in = pixels + std::size_t{top} * image.stride();
            std::uint8_t* to = strip.data();
            for (std::size_t i = 0; i < count; ++i, in += 4, to += samples) {
                to[0] = in[2];
                to[1] = in[1];
                to[2] = in[0];
                if (alpha)
                    to[3] = in[3];
            }
            const auto bytes = static_cast<tmsize_t>(std::size_t{rows} * row_bytes);
            if (TIFFWriteEncodedStrip(t, index, strip.data(), bytes) != bytes)
                throw FileError(file.failed ? "not enough memory to encode TIFF"
                                            : tiff_reason(file, failed));
        }
        if (!TIFFWriteDirectory(t))
            throw FileError(file.failed ? "not enough memory to encode TIFF"
                                        : tiff_reason(file, failed));
    }
    if (file.failed || !file.error.empty())
        throw FileError(tiff_reason(file, failed));
    out.write(file.bytes.data(), file.bytes.size());
}

}  // namespace varnelle::plughost
