# shellcheck shell=bash
# Shell functions that print gifbuild's text description of a GIF, for its test cases and fuzz
# seeds: a 4-colour screen, a transparent index, and images of indices in a fixed pattern.
# Sourced by fuzz/corpus/make-gif-seeds.sh and tests/scripts/gif_tools_test.sh.

# screen WIDTH HEIGHT: the logical screen with a 4-colour global map.
screen() {
  printf 'screen width %d\nscreen height %d\nscreen colors 4\nscreen background 0\n' "$1" "$2"
  printf 'screen map\n\trgb 200 010 020 is 0\n\trgb 030 180 040 is 1\n'
  printf '\trgb 050 060 220 is 2\n\trgb 240 230 070 is 3\nend\n\n'
}
# transparent INDEX: a Graphics Control Extension for the next image.
transparent() {
  printf 'graphics control\n\tdisposal mode 0\n\tuser input flag off\n\tdelay 5\n'
  printf '\ttransparent index %d\nend\n\n' "$1"
}
# image LEFT TOP WIDTH HEIGHT [interlaced] [local]: rows of indices in a repeating pattern.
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
