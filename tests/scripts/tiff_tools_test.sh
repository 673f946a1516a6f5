#!/usr/bin/env bash
# plughost against libtiff's own tools and ImageMagick: TIFF files that tiffcp and convert make
# (each compression, tiles, planar samples, 16-bit, grey, palette, CMYK, alpha, several pages) are
# filtered into what the filter makes of an independent decoding of them; plughost's TIFF outputs
# are what tiffinfo and ImageMagick expect.
# Usage: tiff_tools_test.sh PLUGHOST REPOSITORY_ROOT
set -uo pipefail

plughost=$1
root=$2
# shellcheck source=tests/scripts/tool_test_common.sh
source "$(dirname "$0")/tool_test_common.sh"
require_tools tiffcp tiffinfo tiff2rgba convert

# The filtered file against the filtered reference decoding, both PNG without metadata, so equal
# pixels give equal files.
same_when_filtered() {  # NAME TIFF REFERENCE_PNG
  run "$plughost" apply --strip "$2" "$work/$1.out.png" || return
  run "$plughost" apply --strip "$3" "$work/$1.reference.png" || return
  cmp -s "$work/$1.out.png" "$work/$1.reference.png" ||
    fail "$1: the filtered TIFF differs from the filtered reference decoding"
}

# Sources: a photograph, cut small, with and without an alpha ramp.
run convert "$root/samples/dandelions.jpg" -resize 160x120! "$work/rgb.png" || exit 1
run convert "$work/rgb.png" \( -size 160x120 gradient:white-black \) -alpha off \
  -compose copy_opacity -composite "$work/rgba.png" || exit 1
run convert "$work/rgb.png" -compress none "$work/base.tif" || exit 1

# tiffcp's codings and layouts of one file; ImageMagick decodes each for the reference.
for made in "none:-c none" "lzw:-c lzw" "zip:-c zip" "packbits:-c packbits" \
  "jpeg:-c jpeg:90 -r 16" "jpeg_rgb:-c jpeg:r -r 16" "lzw_tiles:-c lzw -t -w 32 -l 48" \
  "zip_planar:-c zip -p separate" "jpeg_tiles:-c jpeg -t" "zip_predictor:-c zip:2"; do
  IFS=: read -r name options <<<"$made"
  # shellcheck disable=SC2086
  run tiffcp $options "$work/base.tif" "$work/$name.tif" || continue
  run convert "$work/$name.tif" "$work/$name.im.png" || continue
  same_when_filtered "$name" "$work/$name.tif" "$work/$name.im.png"
done

# ImageMagick's kinds. 16-bit samples go to a 16-bit PNG, which plughost reduces the same way. The
# palette is of 8-bit colours: ImageMagick and libtiff round finer ones to 8 bits differently.
for made in "rgb16:-depth 16" "grey:-colorspace gray" "grey16:-colorspace gray -depth 16" \
  "palette:-colors 50 -depth 8 -type palette" "bilevel:-monochrome -compress group4"; do
  IFS=: read -r name options <<<"$made"
  # shellcheck disable=SC2086
  run convert "$work/rgb.png" $options "$work/$name.tif" || continue
  run convert "$work/$name.tif" "$work/$name.im.png" || continue
  same_when_filtered "$name" "$work/$name.tif" "$work/$name.im.png"
done
run convert "$work/rgba.png" "$work/rgba.tif" &&
  same_when_filtered rgba "$work/rgba.tif" "$work/rgba.png"
# CMYK to RGB the way libtiff's RGBA interface does it, which tiff2rgba uses.
if run convert "$work/rgb.png" -colorspace cmyk "$work/cmyk.tif" &&
  run tiff2rgba -n "$work/cmyk.tif" "$work/cmyk.rgba.tif" &&
  run convert "$work/cmyk.rgba.tif" "$work/cmyk.rgba.png"; then
  same_when_filtered cmyk "$work/cmyk.tif" "$work/cmyk.rgba.png"
fi

# Several pages: the first is filtered, and the program says the rest were left out.
if run convert "$work/rgb.png" "$work/rgba.png" "$work/rgb.png" "$work/pages.tif"; then
  "$plughost" apply "$work/pages.tif" "$work/pages.png" 2>"$work/pages.err"
  grep -q ': the first of 3 frames filtered, the others left out$' "$work/pages.err" ||
    fail "pages: $(cat "$work/pages.err")"
fi

# Outputs: Deflate, RGB or RGBA with unassociated alpha, and the pixels of the PNG output; the
# orientation of a JPEG carried.
for name in rgb rgba; do
  run "$plughost" apply "$work/$name.png" "$work/$name.out.tif" || continue
  run "$plughost" apply --strip "$work/$name.png" "$work/$name.out.png" || continue
  run tiffinfo "$work/$name.out.tif" || continue
  grep -q 'Compression Scheme: AdobeDeflate' "$work/log" || fail "$name: not Deflate: $(cat "$work/log")"
  if [ "$name" = rgba ]; then
    grep -q 'Extra Samples: 1<unassoc-alpha>' "$work/log" || fail "rgba: no unassociated alpha"
  fi
  run convert "$work/$name.out.tif" "$work/$name.out.tif.pam" &&
    run convert "$work/$name.out.png" "$work/$name.out.png.pam" &&
    { cmp -s "$work/$name.out.tif.pam" "$work/$name.out.png.pam" ||
      fail "$name: the TIFF output's pixels differ from the PNG output's"; }
done
if run "$plughost" apply "$root/fuzz/corpus/image_load_fuzzer/exif_icc.jpg" "$work/meta.tif" &&
  run tiffinfo "$work/meta.tif"; then
  grep -q 'Orientation: row 0 rhs, col 0 top' "$work/log" || fail "the orientation was not carried"
fi

finish "tiff tools: plughost agrees with tiffcp, tiffinfo, tiff2rgba and ImageMagick"
