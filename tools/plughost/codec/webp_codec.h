// SPDX-License-Identifier: MIT
// WebP through libwebp, decoded straight into BGRA and encoded from it.
#ifndef VARNELLE_PLUGHOST_CODEC_WEBP_CODEC_H
#define VARNELLE_PLUGHOST_CODEC_WEBP_CODEC_H

#include "codec/decode_budget.h"
#include "codec/image.h"
#include "codec/image_format.h"
#include "codec/row_observer.h"
#include "platform/image_source.h"
#include "platform/output_stream.h"

namespace varnelle::plughost {

// Decodes a WebP file, lossy or lossless, with or without alpha (alpha 255 without), with its EXIF
// and ICCP chunks. The bytes are pulled as the incremental decoder needs them, so a still image
// is never held whole: only its pixels and what the decoder keeps. The size is checked from the
// headers before the pixels are allocated. An animation is read whole and gives its first frame in
// its place on a transparent canvas; Image::frames says how many it has. Metadata chunks beyond 64
// MiB, or EXIF without a TIFF header, are left out. The observer, if any, hears of a still image's
// rows as they are decoded. A file that ends before its RIFF header says is refused. Throws
// FileError, or what the source throws.
Image read_webp(ImageSource& source, RowObserver* observer = nullptr,
                const DecodeLimits& limits = {});

struct WebpOptions {
    int quality = 90;       // lossy: 1-100
    bool lossless = false;  // every pixel kept exactly, alpha and the colour under it included
    // More than one: the encoder takes a second thread (lossy: analysis and the alpha plane beside
    // the picture; lossless: two ways of coding tried at once). The bytes are the same.
    unsigned threads = 1;
};

// Encodes lossy (with an alpha plane when some alpha is below 255) or lossless, with `metadata`
// as EXIF and ICCP chunks. WebP holds at most 16383 x 16383 pixels: a larger image is refused.
// Throws FileError.
void write_webp(OutputStream& out, const Image& image, const WebpOptions& options,
                const ImageMetadata& metadata);

// WebP's entry in the format table: read and written.
extern const FormatEntry kWebpFormat;

}  // namespace varnelle::plughost

#endif
