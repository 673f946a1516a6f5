#!/usr/bin/env bash
# plughost against Debian's own WebP tools: files made by cwebp are filtered into what the filter
# makes of dwebp's decoding; plughost's WebP outputs pass webpinfo's checks, hold the pixels dwebp
# gives back, and carry the EXIF record webpmux finds.
# Usage: webp_tools_test.sh PLUGHOST REPOSITORY_ROOT
set -uo pipefail

plughost=$1
root=$2
# shellcheck source=tests/scripts/tool_test_common.sh
source "$(dirname "$0")/tool_test_common.sh"
require_tools cwebp dwebp webpinfo webpmux

photo="$root/samples/dandelions.jpg"
rgba="$root/fuzz/corpus/image_load_fuzzer/rgba.png"
# PNG output holds the pixels alone with --strip, so equal pixels give equal files.
for made in "lossy:$photo:-q 75" "lossless:$photo:-lossless" "lossy_alpha:$rgba:-q 60" \
  "lossless_alpha:$rgba:-lossless -exact"; do
  IFS=: read -r name source options <<<"$made"
  # shellcheck disable=SC2086
  run cwebp -quiet $options "$source" -o "$work/$name.webp" || continue
  run dwebp -quiet "$work/$name.webp" -o "$work/$name.dwebp.png" || continue
  run "$plughost" apply --strip "$work/$name.webp" "$work/$name.out.png" || continue
  run "$plughost" apply --strip "$work/$name.dwebp.png" "$work/$name.reference.png" || continue
  cmp -s "$work/$name.out.png" "$work/$name.reference.png" ||
    fail "$name: the filtered WebP differs from the filtered dwebp decoding"

  # A lossless output decodes to the pixels of the PNG output: both decoded by dwebp, the PNG
  # through cwebp's exact lossless coding.
  run "$plughost" apply --lossless "$work/$name.webp" "$work/$name.out.webp" || continue
  run webpinfo -quiet "$work/$name.out.webp" || continue
  run cwebp -quiet -lossless -exact "$work/$name.out.png" -o "$work/$name.again.webp" || continue
  run dwebp -quiet "$work/$name.out.webp" -pam -o "$work/$name.out.pam" &&
    run dwebp -quiet "$work/$name.again.webp" -pam -o "$work/$name.again.pam" &&
    { cmp -s "$work/$name.out.pam" "$work/$name.again.pam" ||
      fail "$name: the lossless output does not hold the filtered pixels"; }
done

# A lossy output with the EXIF record of a PNG input.
exif=$(printf 'MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0' | od -An -tx1)
if run "$plughost" apply --quality 70 "$root/fuzz/corpus/image_load_fuzzer/rgb_up_metadata.png" \
  "$work/metadata.webp"; then
  run webpinfo -quiet "$work/metadata.webp"
  run webpmux -get exif "$work/metadata.webp" -o "$work/exif.bin" &&
    { [ "$(od -An -tx1 <"$work/exif.bin")" = "$exif" ] || fail "the EXIF record was not carried"; }
fi

finish "webp tools: plughost agrees with cwebp, dwebp, webpinfo and webpmux"
