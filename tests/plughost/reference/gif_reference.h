// SPDX-License-Identifier: MIT
// A GIF codec independent of plughost's own, to check its reader and writer against: giflib's
// encoder and its whole-file reader.
#ifndef VARNELLE_TESTS_PLUGHOST_REFERENCE_GIF_REFERENCE_H
#define VARNELLE_TESTS_PLUGHOST_REFERENCE_GIF_REFERENCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_fixtures.h"

namespace varnelle::test {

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

}  // namespace varnelle::test

#endif
