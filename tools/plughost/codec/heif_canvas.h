// SPDX-License-Identifier: MIT
// The canvases of a HEIF file's derived images, read from its boxes. libheif allocates a grid's
// ('grid') or overlay's ('iovl') pixels at the size the item's own data states, before it decodes a
// tile, and no 'ispe' box bounds that size: a few bytes can state a canvas of gigabytes.
#ifndef VARNELLE_PLUGHOST_CODEC_HEIF_CANVAS_H
#define VARNELLE_PLUGHOST_CODEC_HEIF_CANVAS_H

#include <cstdint>
#include <span>
#include <vector>

namespace varnelle::plughost {

struct HeifCanvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const HeifCanvas&, const HeifCanvas&) = default;
};

// The canvas of every grid and overlay item in every top-level 'meta' box, in file order. An item
// whose boxes or data can't be read is left out: libheif can't read it either, and refuses it when
// it is decoded. The file is not copied; the work is linear in its size.
std::vector<HeifCanvas> heif_canvases(std::span<const unsigned char> file);

}  // namespace varnelle::plughost

#endif
