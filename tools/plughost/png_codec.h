// SPDX-License-Identifier: MIT
// PNG through libpng's simplified API, decoded straight into BGRA.
#ifndef VARNELLE_PLUGHOST_PNG_CODEC_H
#define VARNELLE_PLUGHOST_PNG_CODEC_H

#include <cstdio>

#include "image.h"

namespace varnelle::plughost {

// Reads from the start of file. Images without alpha get alpha 255. Throws FileError.
Image read_png(std::FILE* file);

// Writes BGRA with its alpha. Throws FileError.
void write_png(std::FILE* file, const Image& image);

}  // namespace varnelle::plughost

#endif
