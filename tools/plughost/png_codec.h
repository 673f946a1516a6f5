// SPDX-License-Identifier: MIT
// PNG through libpng's simplified API, decoded straight into BGRA.
#ifndef VARNELLE_PLUGHOST_PNG_CODEC_H
#define VARNELLE_PLUGHOST_PNG_CODEC_H

#include <cstdio>
#include <span>

#include "image.h"

namespace varnelle::plughost {

// Decodes a whole PNG file held in memory. Images without alpha get alpha 255. Throws FileError.
Image read_png(std::span<const unsigned char> bytes);

// Writes BGRA with its alpha. Throws FileError.
void write_png(std::FILE* file, const Image& image);

}  // namespace varnelle::plughost

#endif
