// SPDX-License-Identifier: MIT
// JPEG through libjpeg's own API (libjpeg-turbo), decoded straight into BGRA and encoded from it.
#ifndef VARNELLE_PLUGHOST_CODEC_JPEG_CODEC_H
#define VARNELLE_PLUGHOST_CODEC_JPEG_CODEC_H

#include "codec/image.h"
#include "codec/row_observer.h"
#include "platform/image_source.h"
#include "platform/output_stream.h"

namespace varnelle::plughost {

// Decodes a whole JPEG file, with its EXIF (APP1) and ICC profile (APP2) segments;
// alpha is 255. CMYK and YCCK files become RGB: each colour is white less its ink and less the
// black ink, with the samples taken as 255 - ink when the file has an Adobe marker. A file the
// decoder only warns about, such as a truncated one, is refused rather than returned half grey, and
// so is a progressive file of more than 500 scans. The observer, if any, hears of the rows as they
// come. Throws FileError.
Image read_jpeg(ImageSource& source, RowObserver* observer = nullptr);

// Encodes with the given quality (1-100) and 4:2:0 chroma subsampling; alpha is dropped. Writes
// `metadata` as APP1 and APP2 segments; an EXIF record beyond one segment's 65527 bytes is left
// out, as is a profile beyond 255 segments. Throws FileError.
void write_jpeg(OutputStream& out, const Image& image, int quality, const ImageMetadata& metadata);

}  // namespace varnelle::plughost

#endif
