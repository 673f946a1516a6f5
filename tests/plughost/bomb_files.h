// SPDX-License-Identifier: MIT
// Decompression bombs: for each reader, about the smallest file that declares or decodes to an
// image of a given size. The tests check that the budget refuses them; the benchmark measures what
// plughost holds while it does.
#ifndef VARNELLE_TESTS_PLUGHOST_BOMB_FILES_H
#define VARNELLE_TESTS_PLUGHOST_BOMB_FILES_H

#include <cstdint>
#include <span>
#include <string>

namespace varnelle::test {

struct Bomb {
    const char* name;
    // The file for an image of width x height pixels.
    std::string (*make)(std::uint32_t width, std::uint32_t height);
    // Whether the file holds all its image data: decoded with the budget raised, it gives the
    // image; otherwise it only declares the size and is then refused as cut.
    bool whole;
};

// 1-bit grey rows of zeros, deflated.
std::string png_bomb(std::uint32_t width, std::uint32_t height);
// A baseline grey header and an empty scan.
std::string jpeg_bomb(std::uint32_t width, std::uint32_t height);
// A lossless stream whose every code has one symbol: its pixels take no bits at all.
std::string webp_lossless_bomb(std::uint32_t width, std::uint32_t height);
// An animation canvas of that size holding one 1 x 1 frame.
std::string webp_canvas_bomb(std::uint32_t width, std::uint32_t height);
// RLE8 data that ends the bitmap at once: every pixel left transparent.
std::string bmp_rle_bomb(std::uint32_t width, std::uint32_t height);
// A logical screen of that size with a 1 x 1 image.
std::string gif_bomb(std::uint32_t width, std::uint32_t height);
// Deflated 256 x 256 tiles of zeros, every tile the same bytes in the file.
std::string tiff_tile_bomb(std::uint32_t width, std::uint32_t height);
// HEIF seeds whose image size (ispe) says that size.
std::string heic_bomb(std::uint32_t width, std::uint32_t height);
std::string avif_bomb(std::uint32_t width, std::uint32_t height);
// The HEIC seed whose grid says that size of canvas in its descriptor, its ispe left as it was:
// sides up to 65535.
std::string heic_grid_bomb(std::uint32_t width, std::uint32_t height);

// Every reader's bomb.
std::span<const Bomb> bombs();

// The file with each ispe box's size set to width x height.
std::string with_ispe(std::string file, std::uint32_t width, std::uint32_t height);

}  // namespace varnelle::test

#endif
