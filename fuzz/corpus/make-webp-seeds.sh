#!/usr/bin/env bash
# Writes the seed corpus of webp_load_fuzzer into fuzz/corpus/webp_load_fuzzer/ with the format's
# own tools (Debian's webp package): lossy and lossless files, with and without alpha, one with
# ICCP and EXIF chunks, an animation, a cut one, and ones whose VP8X header states a canvas at and
# above the host's limit. Made from image_load_fuzzer's PNG seeds. The seeds are committed; this
# records how they were made.
# Usage: fuzz/corpus/make-webp-seeds.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

pngs=fuzz/corpus/image_load_fuzzer
out=fuzz/corpus/webp_load_fuzzer
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cwebp -quiet -q 80 "$pngs/rgba.png" -o "$out/lossy_alpha.webp"
cwebp -quiet -q 50 "$pngs/interlaced.png" -o "$out/lossy.webp"
cwebp -quiet -lossless "$pngs/rgba.png" -o "$out/lossless_alpha.webp"
cwebp -quiet -lossless "$pngs/palette.png" -o "$out/lossless.webp"
img2webp -lossless "$pngs/rgba.png" -d 100 -lossy "$pngs/interlaced.png" \
  -o "$out/animated.webp"

python3 - "$out" "$scratch" <<'PY'
import pathlib, struct, sys
out, scratch = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
# A big-endian TIFF record holding one tag, orientation 6; a profile's outline for RGB data.
(scratch / "exif").write_bytes(b"MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0")
(scratch / "icc").write_bytes(struct.pack(">I", 132) + bytes(12) + b"RGB " + bytes(16) + b"acsp"
                              + bytes(92))

def chunk(tag, data):
    return tag + struct.pack("<I", len(data)) + data + b"\0" * (len(data) & 1)

def riff(chunks):
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WEBP" + chunks

def vp8x(flags, width, height):
    return chunk(b"VP8X", bytes([flags]) + bytes(3) + (width - 1).to_bytes(3, "little")
                 + (height - 1).to_bytes(3, "little"))

def animation(width, height, frame):
    """A one-frame animation on a canvas of that size, the frame (a VP8L chunk) at its corner."""
    header = bytes(6) + (9 - 1).to_bytes(3, "little") + (7 - 1).to_bytes(3, "little") + bytes(4)
    return riff(vp8x(0x02, width, height) + chunk(b"ANIM", bytes(6))
                + chunk(b"ANMF", header + frame))

lossless = (out / "lossless.webp").read_bytes()
lossy = (out / "lossy_alpha.webp").read_bytes()
# Only an animation's canvas can exceed the limit (a still image is at most 16384 pixels a side).
# At the limit the canvas is allocated, then the frame's damaged data refused; above, refused first.
vp8l = lossless[12:]
damaged = vp8l[:13] + b"\xff" * (len(vp8l) - 13)
(out / "limit.webp").write_bytes(animation(32768, 16384, damaged))
(out / "over_limit.webp").write_bytes(animation(23171, 23171, vp8l))
(out / "truncated.webp").write_bytes(lossy[: len(lossy) * 2 // 3])
PY
webpmux -set icc "$scratch/icc" "$out/lossless_alpha.webp" -o "$scratch/with_icc.webp"
webpmux -set exif "$scratch/exif" "$scratch/with_icc.webp" -o "$out/exif_icc.webp"
