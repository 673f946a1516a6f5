#!/usr/bin/env bash
# Writes the seed corpus of gif_load_fuzzer into fuzz/corpus/gif_load_fuzzer/ with giflib's
# gifbuild from text descriptions: a plain image, an interlaced one, one with a transparent index
# and a local colour map on part of its screen, an animation, and a cut one. The seeds are
# committed; this records how they were made.
# Usage: scripts/make-gif-seeds.sh
set -euo pipefail
cd "$(dirname "$0")/.."

out=fuzz/corpus/gif_load_fuzzer
mkdir -p "$out"

screen() {
  printf 'screen width %d\nscreen height %d\nscreen colors 4\nscreen background 0\n' "$1" "$2"
  printf 'screen map\n\trgb 200 010 020 is 0\n\trgb 030 180 040 is 1\n'
  printf '\trgb 050 060 220 is 2\n\trgb 240 230 070 is 3\nend\n\n'
}
transparent() {
  printf 'graphics control\n\tdisposal mode 0\n\tuser input flag off\n\tdelay 5\n'
  printf '\ttransparent index %d\nend\n\n' "$1"
}
image() {
  local left=$1 top=$2 width=$3 height=$4
  shift 4
  printf 'image\nimage left %d\nimage top %d\n' "$left" "$top"
  for option in "$@"; do
    case "$option" in
      interlaced) printf 'image interlaced\n' ;;
      local) printf 'image map\n\trgb 001 002 003 is 0\n\trgb 100 150 200 is 1\n'
             printf '\trgb 250 005 128 is 2\n\trgb 009 250 250 is 3\nend\n' ;;
    esac
  done
  printf 'image bits %d by %d\n' "$width" "$height"
  for ((y = 0; y < height; y++)); do
    for ((x = 0; x < width; x++)); do printf '%d' $(((x * 7 + y * 3 + x * y) % 4)); done
    printf '\n'
  done
  printf '\n'
}

{ screen 12 9; image 0 0 12 9; } | gifbuild >"$out/plain.gif"
{ screen 12 9; image 0 0 12 9 interlaced; } | gifbuild >"$out/interlaced.gif"
{ screen 16 12; transparent 1; image 3 2 9 7 local; } | gifbuild >"$out/transparent_local.gif"
{ screen 8 8; image 0 0 8 8; transparent 3; image 2 2 4 4 local; image 0 0 8 8 interlaced; } |
  gifbuild >"$out/animated.gif"
head -c 40 "$out/plain.gif" >"$out/truncated.gif"
