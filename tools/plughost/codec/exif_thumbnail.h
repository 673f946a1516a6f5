// SPDX-License-Identifier: MIT
// An EXIF record's thumbnail is a small copy of the untouched original; carried into a filtered
// output, it would show the picture as it was before the filter.
#ifndef VARNELLE_PLUGHOST_CODEC_EXIF_THUMBNAIL_H
#define VARNELLE_PLUGHOST_CODEC_EXIF_THUMBNAIL_H

#include <string>

namespace varnelle::plughost {

// Takes TIFF-structured EXIF bytes (as ImageMetadata::exif holds them) and returns them without
// the second directory, the one that describes the thumbnail: the first directory's link to it is
// set to 0, and the directory with its values and the thumbnail's bytes are cut off when they end
// the record, or else overwritten with zeros. Nothing that the first directory or its EXIF, GPS
// and interoperability directories use is touched. A record whose header or first directory does
// not lie within its bytes, or whose link overlaps the header, is returned unchanged; when the
// second directory doesn't, only the link is cleared. The result is never longer than the input.
std::string without_exif_thumbnail(std::string exif);

// Takes TIFF-structured EXIF bytes and returns them with the first directory's orientation tag,
// when it is a single SHORT, set to 1 (top-left): for pixels that were already turned upright as
// they were decoded. Anything else is returned unchanged.
std::string exif_upright(std::string exif);

}  // namespace varnelle::plughost

#endif
