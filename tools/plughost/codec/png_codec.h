// SPDX-License-Identifier: MIT
// PNG decoded straight into BGRA, and encoded from it.
#ifndef VARNELLE_PLUGHOST_CODEC_PNG_CODEC_H
#define VARNELLE_PLUGHOST_CODEC_PNG_CODEC_H

#include "codec/decode_budget.h"
#include "codec/image.h"
#include "codec/image_format.h"
#include "codec/row_observer.h"
#include "platform/image_source.h"
#include "platform/output_stream.h"

namespace varnelle::plughost {

// Decodes a whole PNG file, with its eXIf and iCCP metadata, pulling its bytes as it goes: only the
// decoded image and small buffers are held. Every colour type, bit depth and interlacing takes the
// same row-by-row path to 8-bit BGRA; images without alpha (and no transparency chunk) get alpha
// 255, 16-bit samples are rounded to 8 bits. Samples are converted to sRGB only for a gamma chunk
// far from sRGB's in a file with neither a colour profile nor an sRGB chunk. The observer, if any,
// hears of the rows as they become final: as they come, or all at once after the last pass of an
// interlaced file. Throws FileError, or what the source throws.
Image read_png(ImageSource& source, RowObserver* observer = nullptr,
               const DecodeLimits& limits = {});

// Writes RGB when every alpha is 255, RGBA otherwise, every row with the Up filter, the data
// deflated in bands of rows on up to `threads` threads. The bytes do not depend on `threads`.
// Writes `metadata` as eXIf and iCCP chunks. Throws FileError.
void write_png(OutputStream& out, const Image& image, const ImageMetadata& metadata,
               unsigned threads);

// PNG's entry in the format table: read, written, and streamed while decoded when there are threads
// to compress on (png_pipeline.h).
extern const FormatEntry kPngFormat;

}  // namespace varnelle::plughost

#endif
