// SPDX-License-Identifier: MIT
// A HEIF file's derived images (grids, overlays and identities: images made of other images), read
// from its boxes before libheif reads them. libheif 1.15 allocates a grid's or overlay's canvas at
// the size the item's own data states, before it decodes a tile, and no 'ispe' box bounds that
// size; and it follows a derived image's references without checking that they name images, or
// how deep they go, recursing until the stack runs out on a cycle or a long chain.
#ifndef VARNELLE_PLUGHOST_CODEC_HEIF_DERIVED_H
#define VARNELLE_PLUGHOST_CODEC_HEIF_DERIVED_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varnelle::plughost {

// Derived images may nest this deep: a phone's grid of tiles is 1, an identity (a rotation) of it
// 2.
inline constexpr std::size_t kMostHeifDerivationDepth = 16;

struct HeifCanvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const HeifCanvas&, const HeifCanvas&) = default;
};

struct HeifDerived {
    // The canvas of every grid and overlay in every top-level 'meta' box, in the order of their
    // locations. An item whose boxes or data can't be read is left out: libheif can't read it
    // either, and refuses it when it is decoded.
    std::vector<HeifCanvas> canvases;
    // Why the file's derived images must not be decoded, in a few words ("" if they may): a
    // reference to an item that is no image, a cycle of references, derivations nested deeper
    // than kMostHeifDerivationDepth.
    std::string fault;
};

// Reads the boxes as libheif 1.15 does, without copying the file, in time linear in its size.
HeifDerived read_heif_derived(std::span<const unsigned char> file);

}  // namespace varnelle::plughost

#endif
