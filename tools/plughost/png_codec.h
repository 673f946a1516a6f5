// SPDX-License-Identifier: MIT
// PNG decoded straight into BGRA, and encoded from it.
#ifndef VARNELLE_PLUGHOST_PNG_CODEC_H
#define VARNELLE_PLUGHOST_PNG_CODEC_H

#include "image.h"
#include "image_source.h"
#include "output_stream.h"
#include "row_observer.h"

namespace varnelle::plughost {

// Decodes a whole PNG file, with its eXIf and iCCP metadata. Images without alpha
// get alpha 255. 8-bit RGB and RGBA take libpng's row-by-row path; every other kind (grey,
// palette, 16-bit, fewer bits, interlaced, transparency chunk, a gamma other than sRGB's) goes
// through libpng's simplified reader, which converts it to 8-bit sRGB BGRA. On the row-by-row path
// the observer, if any, hears of the rows as they come. Throws FileError.
Image read_png(ImageSource& source, RowObserver* observer = nullptr);

// Writes RGB when every alpha is 255, RGBA otherwise, every row with the Up filter, the data
// deflated in bands of rows on up to `threads` threads. The bytes do not depend on `threads`.
// Writes `metadata` as eXIf and iCCP chunks. Throws FileError.
void write_png(OutputStream& out, const Image& image, const ImageMetadata& metadata,
               unsigned threads);

}  // namespace varnelle::plughost

#endif
