#!/usr/bin/env bash
# plughost against GIF files assembled by giflib's gifbuild from text descriptions (exact
# palettes, a transparent index, interlacing, a local colour map, an image smaller than its screen,
# several frames): each is filtered into what the filter makes of ImageMagick's decoding of its
# first frame on its screen, transparent pixels as transparent black.
# Usage: gif_tools_test.sh PLUGHOST
set -uo pipefail

plughost=$1
# shellcheck source=tests/scripts/tool_test_common.sh
source "$(dirname "$0")/tool_test_common.sh"
require_tools gifbuild convert

# shellcheck source=fuzz/corpus/gif-text.sh
source "$(dirname "$0")/../../fuzz/corpus/gif-text.sh"

{ screen 24 17; image 0 0 24 17; } >"$work/plain.txt"
{ screen 24 17; transparent 2; image 0 0 24 17 interlaced; } >"$work/interlaced_transparent.txt"
{ screen 24 17; image 0 0 24 17 local; } >"$work/local_map.txt"
{ screen 30 20; transparent 1; image 5 3 13 9 local; } >"$work/inside_screen.txt"
{ screen 16 16; image 0 0 16 16; transparent 3; image 4 4 8 8 local; image 0 0 16 16 interlaced; } \
  >"$work/animated.txt"

for description in "$work"/*.txt; do
  name=$(basename "$description" .txt)
  gifbuild <"$description" >"$work/$name.gif" 2>"$work/log" ||
    { fail "gifbuild $name: $(cat "$work/log")"; continue; }
  # The first frame flattened on its screen; fully transparent pixels made transparent black.
  run convert "$work/$name.gif[0]" -background none -flatten -alpha background \
    PNG32:"$work/$name.im.png" || continue
  run "$plughost" apply "$work/$name.gif" "$work/$name.out.png" || continue
  run "$plughost" apply "$work/$name.im.png" "$work/$name.reference.png" || continue
  run convert "$work/$name.out.png" -depth 8 rgba:"$work/$name.out.rgba" &&
    run convert "$work/$name.reference.png" -depth 8 rgba:"$work/$name.reference.rgba" &&
    { cmp -s "$work/$name.out.rgba" "$work/$name.reference.rgba" ||
      fail "$name: the filtered GIF differs from the filtered ImageMagick decoding"; }
done

"$plughost" apply "$work/animated.gif" "$work/animated.again.png" 2>"$work/log"
grep -q "the first of 3 frames filtered, the others left out" "$work/log" ||
  fail "animated.gif: no word of its other frames: $(cat "$work/log")"

finish "gif tools: plughost agrees with gifbuild's files as ImageMagick decodes them"
