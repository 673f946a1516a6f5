// SPDX-License-Identifier: MIT
// A PNG codec independent of plughost's own, to check its reader and writer against: libpng's
// simplified reader and its row-by-row writer with a chosen row filter.
#ifndef VARNELLE_TESTS_PLUGHOST_REFERENCE_PNG_REFERENCE_H
#define VARNELLE_TESTS_PLUGHOST_REFERENCE_PNG_REFERENCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_fixtures.h"

namespace varnelle::test {

// BGRA pixels of a PNG as libpng's simplified reader gives them (16-bit samples as sRGB).
std::vector<Bgra> reference_png_pixels(const std::string& file);

struct PngLayout {
    int color_type;  // PNG_COLOR_TYPE_*
    int bit_depth;
    int filter;  // PNG_FILTER_* mask: the filters libpng may choose from
    bool interlaced = false;
    bool transparency_chunk = false;  // tRNS: the first pixel's colour, or palette alphas
    double gamma = 0;                 // gAMA chunk when above 0
};

// The image written by libpng's row-by-row writer in that layout. Samples are derived from the
// BGRA pixels: grey from green, a palette from the distinct colours (at most 256 of them),
// 16-bit samples as byte * 257 plus a low-byte wiggle.
std::string reference_png(const plughost::Image& image, const PngLayout& layout);

// The chunk types of a PNG in order, and the content of the first chunk of a type ("" if none).
std::vector<std::string> png_chunk_types(const std::string& file);
std::string png_chunk(const std::string& file, const std::string& type);

}  // namespace varnelle::test

#endif
