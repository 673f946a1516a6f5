// SPDX-License-Identifier: MIT
// A JPEG codec independent of plughost's own, to check its reader and writer against: TurboJPEG.
#ifndef VARNELLE_TESTS_PLUGHOST_REFERENCE_JPEG_REFERENCE_H
#define VARNELLE_TESTS_PLUGHOST_REFERENCE_JPEG_REFERENCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_fixtures.h"

namespace varnelle::test {

// BGRA pixels of a JPEG as TurboJPEG decodes them.
std::vector<Bgra> reference_jpeg_pixels(const std::string& file);

// TurboJPEG's encoding of the image at this quality, 4:2:0.
std::string reference_jpeg(const plughost::Image& image, int quality);

// The marker segments of a JPEG before its first scan: marker code and content.
struct JpegSegment {
    int marker;
    std::string data;
};
std::vector<JpegSegment> jpeg_segments(const std::string& file);

}  // namespace varnelle::test

#endif
