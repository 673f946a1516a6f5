// SPDX-License-Identifier: MIT
// The pieces of plughost's PNG writer: the image data is one zlib stream, made pigz-style. The rows
// are cut into bands of a size fixed by the image alone; each band is filtered (Up) and deflated on
// its own, no match reaching into an earlier band, and ends on a byte boundary with a full flush,
// so the raw deflate pieces join into one valid stream. The stream's Adler-32 comes from the
// bands' checksums by adler32_combine. Bands may be deflated on any threads, in any order; written
// in order, they give the same bytes.
#ifndef VARNELLE_PLUGHOST_CODEC_PNG_BANDS_H
#define VARNELLE_PLUGHOST_CODEC_PNG_BANDS_H

#include <cstdint>
#include <vector>

#include "codec/image.h"
#include "platform/output_stream.h"

namespace varnelle::plughost {

struct DeflatedBand {
    std::vector<unsigned char> deflated;
    unsigned long adler = 1;  // of the filtered bytes
    std::size_t bytes = 0;    // filtered bytes in
    bool opaque = true;       // every alpha of the band's rows was 255
};

// Rows per band for an image written with 3 (RGB) or 4 (RGBA) channels; the last band may be
// shorter.
std::int32_t png_band_rows(PixelView image, int channels);
std::size_t png_band_count(PixelView image, int channels);

// Filters and deflates band `index`. Reads its rows and the row above the first.
DeflatedBand deflate_png_band(PixelView image, int channels, std::size_t index);

// write_png for borrowed pixels.
void write_png_view(OutputStream& out, PixelView image, const ImageMetadata& metadata,
                    unsigned threads);

// Writes a PNG band by band: the signature, IHDR and metadata chunks on construction, one IDAT
// chunk per band given in order, then the checksum and IEND. Throws FileError.
class PngBandWriter {
public:
    PngBandWriter(OutputStream& out, PixelView image, bool opaque, const ImageMetadata& metadata);
    void add(DeflatedBand& band);
    void finish();

private:
    OutputStream& out_;
    bool first_ = true;
    unsigned long adler_ = 1;
};

}  // namespace varnelle::plughost

#endif
