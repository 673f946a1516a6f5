// SPDX-License-Identifier: MIT
// Codecs independent of plughost's own, to check its readers and writers against: libpng's
// simplified reader and its row-by-row writer with a chosen row filter, TurboJPEG, libwebp's
// simple API, muxer and demuxer, giflib's encoder and whole-file reader, libtiff's strip and
// tile writers and its RGBA reader, and libheif's decoder to planes.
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

// One image of a GIF: its place on the screen, its colour indices row by row, and optionally a
// local colour map, interlacing and a transparent index (in a Graphics Control Extension).
struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indices;
    std::vector<Bgra> local_map;  // none if empty; a power of 2 entries, alpha unused
    bool interlaced = false;
    int transparent = -1;
};

// giflib's encoder's GIF89a file: a logical screen with `global_map` (none if empty) and frames.
std::string reference_gif(int width, int height, const std::vector<Bgra>& global_map,
                          const std::vector<GifFrame>& frames);

// The first image of a GIF as giflib's whole-file reader (DGifSlurp) gives it, drawn on its
// screen: transparent black where the image is not or its index is transparent, opaque black for
// an index past its colour map. Throws std::runtime_error if giflib refuses the file.
std::vector<Bgra> reference_gif_pixels(const std::string& file);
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
// BGRA pixels of a HEIF's primary image, upright, as libheif decodes it to separate R, G, B (and
// alpha) planes, samples beyond 8 bits scaled by 255 / (2^bits - 1) and rounded; empty if it fails.
std::vector<Bgra> reference_heif_pixels(const std::string& file);

// A file from the HEIF seed corpus (fuzz/corpus/make-heif-seeds.sh), in the source tree.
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
