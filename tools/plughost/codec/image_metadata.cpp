// SPDX-License-Identifier: MIT
#include "image_metadata.h"

#include <string_view>
#include <utility>

#include "exif_thumbnail.h"

namespace varnelle::plughost {

ImageMetadata metadata_for_output(ImageMetadata input) {
    const std::string_view icc = input.icc;
    if (icc.size() < 20 || icc.substr(16, 4) != "RGB ")
        input.icc.clear();
    input.exif = without_exif_thumbnail(std::move(input.exif));
    return input;
}

}  // namespace varnelle::plughost
