#!/usr/bin/env bash
# Writes the seed corpus of tiff_load_fuzzer into fuzz/corpus/tiff_load_fuzzer/ with libtiff's own
# tools and ImageMagick: each compression plughost reads, strips and tiles, planar samples, 16-bit,
# grey, bilevel, palette, CMYK, associated alpha, several pages, and a cut file. Made small from
# image_load_fuzzer's PNG seeds. The seeds are committed; this records how they were made.
# Usage: fuzz/corpus/make-tiff-seeds.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

pngs=fuzz/corpus/image_load_fuzzer
out=fuzz/corpus/tiff_load_fuzzer
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

convert "$pngs/rgba.png" -resize 12x9! -alpha off -compress none "$scratch/rgb.tif"
convert "$pngs/rgba.png" -resize 12x9! -compress none "$scratch/rgba.tif"
tiffcp -c none "$scratch/rgb.tif" "$out/none.tif"
tiffcp -c lzw "$scratch/rgb.tif" "$out/lzw.tif"
tiffcp -c zip:2 -r 4 "$scratch/rgb.tif" "$out/deflate_predictor.tif"
tiffcp -c packbits -p separate "$scratch/rgb.tif" "$out/packbits_planar.tif"
tiffcp -c jpeg:75 -r 16 "$scratch/rgb.tif" "$out/jpeg_ycbcr.tif"
tiffcp -c lzw -t -w 16 -l 16 "$scratch/rgba.tif" "$out/rgba_tiles.tif"
convert "$scratch/rgb.tif" -depth 16 -compress zip "$out/rgb16.tif"
convert "$scratch/rgb.tif" -colorspace gray -compress lzw "$out/grey.tif"
convert "$scratch/rgb.tif" -monochrome -compress group4 "$out/bilevel_fax4.tif"
convert "$scratch/rgb.tif" -colors 8 -type palette -compress none "$out/palette.tif"
convert "$scratch/rgb.tif" -colorspace cmyk -compress lzw "$out/cmyk.tif"
convert "$scratch/rgba.tif" -define tiff:alpha=associated -compress none "$out/associated.tif"
convert "$scratch/rgb.tif" "$scratch/rgba.tif" -compress lzw "$out/pages.tif"
head -c 200 "$out/lzw.tif" >"$out/truncated.tif"
ls -l "$out"
