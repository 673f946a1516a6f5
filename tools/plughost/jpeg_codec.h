// SPDX-License-Identifier: MIT
// JPEG through TurboJPEG, decoded straight into BGRA.
#ifndef VARNELLE_PLUGHOST_JPEG_CODEC_H
#define VARNELLE_PLUGHOST_JPEG_CODEC_H

#include <cstdio>
#include <span>

#include "image.h"

namespace varnelle::plughost {

// Decodes a whole JPEG file held in memory; alpha is 255. A file the decoder only warns about,
// such as a truncated one, is refused rather than returned half grey. Throws FileError.
Image read_jpeg(std::span<const unsigned char> bytes);

// Encodes with the given quality (1-100); alpha is dropped. Throws FileError.
void write_jpeg(std::FILE* file, const Image& image, int quality);

}  // namespace varnelle::plughost

#endif
