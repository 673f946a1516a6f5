// SPDX-License-Identifier: MIT
// Codecs independent of plughost's own, to check its readers and writers against: libpng's
// simplified reader and its row-by-row writer with a chosen row filter, TurboJPEG, libwebp's
// simple API, muxer and demuxer, and libheif's decoder to planes.
#ifndef VARNELLE_TESTS_PLUGHOST_REFERENCE_CODECS_H
#define VARNELLE_TESTS_PLUGHOST_REFERENCE_CODECS_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_fixtures.h"

namespace varnelle::test {

// BGRA pixels of a PNG as libpng's simplified reader gives them (16-bit samples as sRGB).
std::vector<Bgra> reference_png_pixels(const std::string& file);

// BGRA pixels of a JPEG as TurboJPEG decodes them.
std::vector<Bgra> reference_jpeg_pixels(const std::string& file);

// TurboJPEG's encoding of the image at this quality, 4:2:0.
std::string reference_jpeg(const plughost::Image& image, int quality);

// BGRA pixels of a WebP as libwebp's simple decoder gives them; empty if it fails.
std::vector<Bgra> reference_webp_pixels(const std::string& file);

// libwebp's simple encoder's file of the image: lossless, or lossy at this quality (with an alpha
// plane); the EXIF and ICCP chunks of `metadata` added by its muxer.
std::string reference_webp(const plughost::Image& image, bool lossless, int quality = 90,
                           const plughost::ImageMetadata& metadata = {});

// An animation of these frames, each the size of the canvas, by libwebp's animation encoder,
// lossless.
std::string reference_webp_animation(const std::vector<plughost::Image>& frames);

// The data of a WebP's first chunk of this type (ICCP, EXIF) as libwebp's demuxer finds it; ""
// if none.
std::string webp_chunk(const std::string& file, const char* type);

// BGRA pixels of a HEIF's primary image, upright, as libheif decodes it to separate R, G, B (and
// alpha) planes, samples beyond 8 bits scaled by 255 / (2^bits - 1) and rounded; empty if it fails.
std::vector<Bgra> reference_heif_pixels(const std::string& file);

// A file from the HEIF seed corpus (scripts/make-heif-seeds.sh), in the source tree.
std::string heif_seed(const std::string& name);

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

// The marker segments of a JPEG before its first scan: marker code and content.
struct JpegSegment {
    int marker;
    std::string data;
};
std::vector<JpegSegment> jpeg_segments(const std::string& file);

}  // namespace varnelle::test

#endif
