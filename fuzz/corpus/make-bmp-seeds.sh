#!/usr/bin/env bash
# Writes the seed corpus of bmp_load_fuzzer into fuzz/corpus/bmp_load_fuzzer/: small files of each
# depth as ImageMagick writes them (from image_load_fuzzer's PNG seeds), and the kinds it doesn't
# write built byte by byte: RLE4 with deltas, top-down rows, 5-6-5 and 10-bit masks, a V5 header
# with an embedded profile, an OS/2 core header, and a header above the host's limit (none at it:
# freeing a 2 GiB image costs AddressSanitizer seconds, which a loaded machine turns into a
# timeout). The seeds are committed; this records how they were made.
# Usage: fuzz/corpus/make-bmp-seeds.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

pngs=fuzz/corpus/image_load_fuzzer
out=fuzz/corpus/bmp_load_fuzzer
mkdir -p "$out"

small=(-resize '9x7!')
convert "$pngs/rgba.png" "${small[@]}" -type TrueColor BMP3:"$out/bits24.bmp"
convert "$pngs/rgba.png" "${small[@]}" BMP:"$out/bits32_alpha_v5.bmp"
convert "$pngs/rgba.png" "${small[@]}" -define bmp:format=bmp4 BMP:"$out/bits32_alpha_v4.bmp"
convert "$pngs/interlaced.png" "${small[@]}" -define bmp:subtype=RGB565 BMP:"$out/bits16_565_im.bmp"
convert "$pngs/interlaced.png" "${small[@]}" -colors 40 -type palette BMP3:"$out/bits8.bmp"
convert "$pngs/interlaced.png" "${small[@]}" -colors 9 -type palette BMP3:"$out/bits4.bmp"
convert "$pngs/interlaced.png" "${small[@]}" -monochrome BMP3:"$out/bits1.bmp"
convert "$pngs/interlaced.png" -resize '19x11!' -colors 6 -type palette -compress RLE \
  BMP3:"$out/rle8.bmp"

python3 - "$out" <<'PY'
import pathlib, struct, sys
out = pathlib.Path(sys.argv[1])

def info(width, height, bits, compression=0, colours=0):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, 0, 2835, 2835,
                       colours, 0)

def bmp(header, table, pixels):
    offset = 14 + len(header) + len(table)
    return b"BM" + struct.pack("<III", offset + len(pixels), 0, offset) + header + table + pixels

palette = bytes([0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0])
rle4 = bytes([3, 0x12, 0, 5, 0x32, 0x10, 0x30, 0, 0, 0, 0, 2, 1, 1, 4, 0x21, 0, 0, 0, 1])
(out / "rle4_delta.bmp").write_bytes(bmp(info(6, 3, 4, 2, 4), palette, rle4))
(out / "bits8_top_down.bmp").write_bytes(
    bmp(info(3, -2, 8, 0, 4), palette, bytes([1, 2, 3, 0, 3, 2, 1, 0])))
(out / "bits16_565.bmp").write_bytes(
    bmp(info(3, 1, 16, 3), struct.pack("<III", 0xF800, 0x07E0, 0x1F), bytes(8)))
(out / "bits32_10bit.bmp").write_bytes(
    bmp(info(2, 1, 32, 6), struct.pack("<IIII", 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000),
        struct.pack("<II", 0xFFFFFFFF, 0x40080201)))
(out / "os2_core.bmp").write_bytes(
    bmp(struct.pack("<IHHHH", 12, 2, 1, 1, 8), bytes([255, 0, 0, 0, 0, 255]), bytes([1, 0, 0, 0])))
# A V5 header whose profile (an outline for RGB data) follows the pixels.
profile = struct.pack(">I", 132) + bytes(12) + b"RGB " + bytes(16) + b"acsp" + bytes(92)
v5 = bytearray(info(1, 1, 24) + bytes(84))
v5[0:4] = struct.pack("<I", 124)
v5[56:60] = b"DEBM"
v5[112:120] = struct.pack("<II", 124 + 4, len(profile))
(out / "v5_profile.bmp").write_bytes(bmp(bytes(v5), b"", bytes([1, 2, 3, 0])) + profile)
(out / "over_limit.bmp").write_bytes(bmp(info(16384, -32769, 24), b"", bytes(8)))
PY
ls -l "$out"
