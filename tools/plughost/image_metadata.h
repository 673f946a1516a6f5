// SPDX-License-Identifier: MIT
// What a photo carries besides its pixels and plughost passes on: the EXIF record, whose
// orientation tag tells a viewer how to turn the picture, and the ICC colour profile.
#ifndef VARNELLE_PLUGHOST_IMAGE_METADATA_H
#define VARNELLE_PLUGHOST_IMAGE_METADATA_H

#include <string>
#include <string_view>

namespace varnelle::plughost {

struct ImageMetadata {
    // The TIFF-structured EXIF bytes, starting "II*\0" or "MM\0*": a PNG eXIf chunk's content, a
    // JPEG APP1 segment's after its "Exif\0\0" prefix. Empty: none.
    std::string exif;
    // The whole ICC profile, uncompressed and unsplit. Empty: none.
    std::string icc;

    bool empty() const { return exif.empty() && icc.empty(); }
};

// Whether an ICC profile describes RGB data (its header's colour space field): the only kind that
// can go with plughost's outputs, which are RGB whatever the input was.
inline bool is_rgb_profile(std::string_view icc) {
    return icc.size() >= 20 && icc.substr(16, 4) == "RGB ";
}

}  // namespace varnelle::plughost

#endif
