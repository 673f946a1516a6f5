#!/usr/bin/env bash
# plughost against libheif's own tools: HEIC and AVIF files made by heif-enc (lossy and lossless,
# with alpha) are filtered into what the filter makes of heif-convert's decoding; an output named
# .heic or .avif is refused and nothing is written.
# Usage: heif_tools_test.sh PLUGHOST REPOSITORY_ROOT
set -uo pipefail

plughost=$1
root=$2
# shellcheck source=tests/scripts/tool_test_common.sh
source "$(dirname "$0")/tool_test_common.sh"
require_tools heif-enc heif-convert heif-info

rgb="$root/fuzz/corpus/image_load_fuzzer/rgb_up_metadata.png"
rgba="$root/fuzz/corpus/image_load_fuzzer/rgba.png"
lossless="-L -p chroma=444 --matrix_coefficients=0"
# PNG output holds the pixels alone with --strip, so equal pixels give equal files.
for made in "lossy.heic:$rgb:-q 50" "lossless.heic:$rgb:$lossless" "alpha.avif:$rgba:-A -q 60" \
  "lossless_alpha.avif:$rgba:-A $lossless"; do
  IFS=: read -r name source options <<<"$made"
  # shellcheck disable=SC2086
  run heif-enc $options "$source" -o "$work/$name" || continue
  run heif-info "$work/$name" || continue
  run heif-convert --quiet "$work/$name" "$work/$name.convert.png" || continue
  run "$plughost" apply --strip "$work/$name" "$work/$name.out.png" || continue
  run "$plughost" apply --strip "$work/$name.convert.png" "$work/$name.reference.png" || continue
  cmp -s "$work/$name.out.png" "$work/$name.reference.png" ||
    fail "$name: the filtered file differs from the filtered heif-convert decoding"
done

for out in out.heic out.avif; do
  if "$plughost" apply "$rgb" "$work/$out" >"$work/log" 2>&1; then
    fail "$out: written"
  fi
  grep -q "is read, not written" "$work/log" || fail "$out: $(cat "$work/log")"
  [ ! -e "$work/$out" ] || fail "$out: a file was left"
done

finish "heif tools: plughost agrees with heif-enc, heif-info and heif-convert"
