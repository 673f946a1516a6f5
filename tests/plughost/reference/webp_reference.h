// SPDX-License-Identifier: MIT
// A WebP codec independent of plughost's own, to check its reader and writer against: libwebp's
// simple API, its muxer and its demuxer.
#ifndef VARNELLE_TESTS_PLUGHOST_REFERENCE_WEBP_REFERENCE_H
#define VARNELLE_TESTS_PLUGHOST_REFERENCE_WEBP_REFERENCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_fixtures.h"

namespace varnelle::test {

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

}  // namespace varnelle::test

#endif
