#!/usr/bin/env bash
# plughost against ImageMagick's BMP writer and reader: each kind of BMP that convert writes is
# filtered into what the filter makes of convert's own decoding of it, given as a PNG; a V5
# header's embedded profile comes out as the PNG's profile.
# Usage: bmp_tools_test.sh PLUGHOST REPOSITORY_ROOT
set -uo pipefail

plughost=$1
root=$2
# shellcheck source=tests/scripts/tool_test_common.sh
source "$(dirname "$0")/tool_test_common.sh"
require_tools convert
profile=/usr/share/color/icc/ghostscript/srgb.icc
[ -f "$profile" ] || { echo "FAIL: $profile is missing (scripts/install-deps.sh test)"; exit 1; }

photo="$root/samples/dandelions.jpg"
rgba="$root/fuzz/corpus/image_load_fuzzer/rgba.png"
# An odd width, so rows of every depth have padding.
small=(-resize '97x61!')
# name:source:options before the output. ImageMagick widens 5- and 6-bit samples its own way, a
# level off exact rounding at times, so the 16-bit cases are compared within 1%.
for made in \
  "bits24_bmp3:$photo:${small[*]} -type TrueColor BMP3" \
  "bits24_v5:$photo:${small[*]} BMP" \
  "bits32_alpha_v4:$rgba:-define bmp:format=bmp4 BMP" \
  "bits32_alpha_v5:$rgba:BMP" \
  "bits16_565:$photo:${small[*]} -define bmp:subtype=RGB565 BMP" \
  "bits16_1555:$rgba:-define bmp:subtype=ARGB1555 BMP" \
  "bits8_palette:$photo:${small[*]} -colors 200 -type palette BMP3" \
  "bits4_palette:$photo:${small[*]} -colors 12 -type palette BMP3" \
  "bits1_bilevel:$photo:${small[*]} -monochrome BMP3" \
  "rle8:$photo:${small[*]} -colors 200 -type palette -compress RLE BMP3" \
  "rle8_v5:$photo:${small[*]} -colors 60 -type palette -compress RLE BMP"; do
  IFS=: read -r name source options <<<"$made"
  read -ra words <<<"$options"
  format=${words[-1]}
  unset 'words[-1]'
  run convert "$source" "${words[@]}" "$format:$work/$name.bmp" || continue
  run convert "$work/$name.bmp" -strip "PNG32:$work/$name.reference.png" || continue
  run "$plughost" apply --strip "$work/$name.bmp" "$work/$name.out.png" || continue
  run "$plughost" apply --strip "$work/$name.reference.png" "$work/$name.reference.out.png" ||
    continue
  if [[ $name == bits16_* ]]; then
    differing=$(compare -metric AE -fuzz 1% "$work/$name.out.png" \
      "$work/$name.reference.out.png" null: 2>&1)
    [ "$differing" = 0 ] ||
      fail "$name: $differing filtered pixels differ from the filtered ImageMagick decoding"
  else
    cmp -s "$work/$name.out.png" "$work/$name.reference.out.png" ||
      fail "$name: the filtered BMP differs from the filtered ImageMagick decoding"
  fi
done

if run convert "$photo" "${small[@]}" -profile "$profile" "BMP:$work/profile.bmp" &&
  run "$plughost" apply "$work/profile.bmp" "$work/profile.png" &&
  run convert "$work/profile.png" "icc:$work/profile.icc"; then
  cmp -s "$work/profile.icc" "$profile" || fail "the V5 header's profile was not carried"
fi

finish "bmp tools: plughost agrees with ImageMagick's BMP files and their decoding"
