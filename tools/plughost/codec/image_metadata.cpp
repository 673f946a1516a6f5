// SPDX-License-Identifier: MIT
#include "codec/image_metadata.h"

#include <string_view>
#include <utility>

#include "codec/exif_thumbnail.h"

namespace varnelle::plughost {

bool starts_with_tiff_header(std::string_view exif) {
    return exif.starts_with(std::string_view("II*\0", 4)) ||
           exif.starts_with(std::string_view("MM\0*", 4));
}

ImageMetadata metadata_for_output(ImageMetadata input) {
    const std::string_view icc = input.icc;
    if (icc.size() < 20 || icc.substr(16, 4) != "RGB ")
        input.icc.clear();
    input.exif = without_exif_thumbnail(std::move(input.exif));
    return input;
}

}  // namespace varnelle::plughost
