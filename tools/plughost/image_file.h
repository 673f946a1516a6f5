// SPDX-License-Identifier: MIT
// Reading an image file of either format, and writing one by format.
#ifndef VARNELLE_PLUGHOST_IMAGE_FILE_H
#define VARNELLE_PLUGHOST_IMAGE_FILE_H

#include <cstdio>
#include <filesystem>

#include "image.h"
#include "image_format.h"

namespace varnelle::plughost {

// The format comes from the file's first bytes. Throws FileError for a missing, empty,
// unsupported, corrupt, truncated or oversized file.
Image read_image(const std::filesystem::path& path);

// quality applies to JPEG alone. Throws FileError.
void write_image(std::FILE* file, const Image& image, ImageFormat format, int quality);

}  // namespace varnelle::plughost

#endif
