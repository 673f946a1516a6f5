#!/usr/bin/env bash
# Writes the seed corpus of gif_load_fuzzer into fuzz/corpus/gif_load_fuzzer/ with giflib's
# gifbuild from text descriptions: a plain image, an interlaced one, one with a transparent index
# and a local colour map on part of its screen, an animation, and a cut one. The seeds are
# committed; this records how they were made.
# Usage: fuzz/corpus/make-gif-seeds.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

out=fuzz/corpus/gif_load_fuzzer
mkdir -p "$out"

# shellcheck source=fuzz/corpus/gif-text.sh
source fuzz/corpus/gif-text.sh

{ screen 12 9; image 0 0 12 9; } | gifbuild >"$out/plain.gif"
{ screen 12 9; image 0 0 12 9 interlaced; } | gifbuild >"$out/interlaced.gif"
{ screen 16 12; transparent 1; image 3 2 9 7 local; } | gifbuild >"$out/transparent_local.gif"
{ screen 8 8; image 0 0 8 8; transparent 3; image 2 2 4 4 local; image 0 0 8 8 interlaced; } |
  gifbuild >"$out/animated.gif"
head -c 40 "$out/plain.gif" >"$out/truncated.gif"
