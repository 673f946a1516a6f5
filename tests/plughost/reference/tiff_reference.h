// SPDX-License-Identifier: MIT
// A TIFF codec independent of plughost's own, to check its reader and writer against: libtiff's
// strip and tile writers and its RGBA reader.
#ifndef VARNELLE_TESTS_PLUGHOST_REFERENCE_TIFF_REFERENCE_H
#define VARNELLE_TESTS_PLUGHOST_REFERENCE_TIFF_REFERENCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_fixtures.h"

namespace varnelle::test {

// How reference_tiff stores an image. Samples come from the BGRA pixels: grey from green, a
// palette from the distinct colours (at most 2^bits of them), bilevel black where green is below
// 128, JPEG as YCbCr from RGB, CMYK as the inks' complements of red, green and blue with no black,
// associated alpha as colour * alpha / 255 rounded, 16-bit samples as byte * 257 plus (minus, for
// 255) a wiggle below 128.
struct TiffLayout {
    enum class Kind { rgb, rgba, rgba_associated, grey, grey_alpha, bilevel, palette, cmyk };
    Kind kind = Kind::rgb;
    int bits = 8;
    int compression = 1;  // COMPRESSION_*
    bool tiled = false;   // 16 x 16 tiles, else strips of 3 rows (16 for JPEG)
    bool planar = false;
    int orientation = 0;  // 0: no tag
    std::string icc;
    int pages = 1;  // the same image on each
};
std::string reference_tiff(const plughost::Image& image, const TiffLayout& layout);

// BGRA pixels of a TIFF's first page as libtiff's RGBA interface gives them, top row first
// (alpha premultiplied as it leaves it); empty if it fails.
std::vector<Bgra> reference_tiff_pixels(const std::string& file);

// What libtiff finds in a TIFF's first directory.
struct TiffTags {
    int compression = 0;
    int samples = 0;
    int bits = 0;
    int photometric = 0;
    int extra_sample = -1;  // the first ExtraSamples value, -1: none
    int orientation = 0;    // 0: no tag
    std::string icc;
    int pages = 0;
};
TiffTags tiff_tags(const std::string& file);

}  // namespace varnelle::test

#endif
