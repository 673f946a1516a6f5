// SPDX-License-Identifier: MIT
// What a photo carries besides its pixels and plughost passes on: the EXIF record, whose
// orientation tag tells a viewer how to turn the picture, and the ICC colour profile.
#ifndef VARNELLE_PLUGHOST_CODEC_IMAGE_METADATA_H
#define VARNELLE_PLUGHOST_CODEC_IMAGE_METADATA_H

#include <string>
#include <string_view>

namespace varnelle::plughost {

struct ImageMetadata {
    // The TIFF-structured EXIF bytes, starting "II*\0" or "MM\0*": a PNG eXIf chunk's content, a
    // JPEG APP1 segment's after its "Exif\0\0" prefix. Empty: none.
    std::string exif;
    // The whole ICC profile, uncompressed and unsplit. Empty: none.
    std::string icc;

    bool operator==(const ImageMetadata&) const = default;
};

// Whether `exif` starts with a TIFF byte-order mark, as an EXIF record must.
bool starts_with_tiff_header(std::string_view exif);

// What of an input's metadata may go with a filtered output: a profile only when it describes RGB
// data (its header's colour space), since every output is RGB whatever the input was; the EXIF
// record without its thumbnail, a small copy of the unfiltered picture.
ImageMetadata metadata_for_output(ImageMetadata input);

// The orientation tag (1-8) of an EXIF record's first directory; 0 when it has none, or a value
// out of that range, or the record is cut short.
int exif_orientation(std::string_view exif);

// A little-endian EXIF record holding the orientation tag alone: how a format that stores the
// orientation as a tag of its own (TIFF) passes it to the writers.
std::string exif_with_orientation(int orientation);

}  // namespace varnelle::plughost

#endif
