// SPDX-License-Identifier: MIT
// A whole image as a PNG: its bands (png_bands.h) deflated on several threads and written in order
// as each is done, so only a few compressed bands are ever held at once.
#include "codec/png_bands.h"
#include "codec/png_codec.h"
#include "platform/ordered_work.h"

namespace varnelle::plughost {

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
