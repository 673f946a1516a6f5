#!/usr/bin/env bash
# Writes the seed corpus of heif_load_fuzzer into fuzz/corpus/heif_load_fuzzer/ with libheif's own
# encoder (heif-enc, Debian's libheif-examples: HEVC through x265, AV1 through aom). The plughost
# tests read them too: lossless 8-bit HEIC and AVIF (the latter with alpha), 10- and 12-bit ones
# from 16-bit PNGs, a photo with EXIF (orientation 6) and an ICC profile, to which a rotation
# ('irot', a quarter turn clockwise, as phones store upright pictures) is added by editing its boxes, a collection of two images, one-colour HEIC and AVIF pictures of 512 x 384, and a cut file. The seeds are committed; this records
# how they were made. heif-enc writes most HEICs as a grid of one tile. Three are not made here:
# the fuzzer found grid_canvas_bomb.heic (a grid whose descriptor states a canvas of 28259 x 27768
# in 861 bytes) and derived_no_image.heic (an 'iden' image of an item of unknown type), kept as
# found; derived_cycle.heic is the first with the grid's descriptor set to 24 x 8, its tile's type
# to 'iden' and its 'cdsc' reference to 'dimg' from the tile to the grid, a cycle of two.
# Usage: fuzz/corpus/make-heif-seeds.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

out=fuzz/corpus/heif_load_fuzzer
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Small images of smooth colours with some noise, 8- and 16-bit, with and without alpha; and a
# JPEG with an EXIF record (orientation 6, "turn 90 degrees clockwise to show") and an ICC profile.
python3 - "$scratch" <<'PY'
import pathlib, random, struct, sys, zlib
scratch = pathlib.Path(sys.argv[1])
random.seed(7)

def png(name, width, height, channels, depth):
    top = (1 << depth) - 1
    rows = b""
    for y in range(height):
        row = []
        for x in range(width):
            pixel = [x * top // width, y * top // height, (x + y) * top // (width + height)]
            pixel = [min(top, max(0, v + random.randint(-top // 16, top // 16))) for v in pixel]
            if channels == 4:
                pixel.append((x * 7 + y * 3) * top // (width * 7 + height * 3))
            row += pixel
        rows += b"\0" + (bytes(row) if depth == 8 else struct.pack(">%dH" % len(row), *row))
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    colour = 6 if channels == 4 else 2
    (scratch / name).write_bytes(
        b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth,
                                                           colour, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))

png("rgb8.png", 24, 16, 3, 8)
png("rgba8.png", 20, 12, 4, 8)
png("rgb16.png", 24, 16, 3, 16)
png("rgba16.png", 16, 16, 4, 16)
png("second.png", 8, 8, 3, 8)

png("wide.png", 24, 8, 3, 8)

# One colour over 512 x 384: a few hundred bytes that code a picture far larger than the others,
# for the tests that make a file's stated size smaller than its coded one.
rows = (b"\0" + bytes([0x40, 0x60, 0x80]) * 512) * 384
(scratch / "flat.png").write_bytes(
    b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR"
    + struct.pack(">IIBBBBB", 512, 384, 8, 2, 0, 0, 0)
    + struct.pack(">I", zlib.crc32(b"IHDR" + struct.pack(">IIBBBBB", 512, 384, 8, 2, 0, 0, 0)))
    + struct.pack(">I", len(zlib.compress(rows, 9))) + b"IDAT" + zlib.compress(rows, 9)
    + struct.pack(">I", zlib.crc32(b"IDAT" + zlib.compress(rows, 9)))
    + struct.pack(">I", 0) + b"IEND" + struct.pack(">I", zlib.crc32(b"IEND")))
PY

# The EXIF (APP1) and ICC (APP2) segments put after the JPEG's start marker.
convert "$scratch/wide.png" -quality 90 -strip "$scratch/plain.jpg"
python3 - "$scratch" <<'PY'
import pathlib, struct, sys
scratch = pathlib.Path(sys.argv[1])
exif = b"MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0"
# A display profile's header for RGB data, with D50 as its illuminant, as PNG writers check.
icc = (struct.pack(">I", 132) + bytes(4) + b"\x02\x10\0\0mntrRGB XYZ " + bytes(12) + b"acsp" + bytes(28)
       + struct.pack(">3I", 0xF6D6, 0x10000, 0xD32D) + bytes(52))
def segment(marker, data):
    return bytes([0xFF, marker]) + struct.pack(">H", len(data) + 2) + data
jpeg = (scratch / "plain.jpg").read_bytes()
(scratch / "oriented.jpg").write_bytes(
    jpeg[:2] + segment(0xE1, b"Exif\0\0" + exif)
    + segment(0xE2, b"ICC_PROFILE\0\x01\x01" + icc) + jpeg[2:])
PY

lossless=(-L -p chroma=444 --matrix_coefficients=0)
heif-enc "${lossless[@]}" "$scratch/rgb8.png" -o "$out/lossless.heic" >/dev/null
heif-enc -A "${lossless[@]}" "$scratch/rgba8.png" -o "$out/lossless_alpha.avif" >/dev/null
heif-enc -q 60 -b 10 "$scratch/rgb16.png" -o "$out/deep10.heic" >/dev/null
heif-enc -A -q 60 -b 12 "$scratch/rgba16.png" -o "$out/deep12_alpha.avif" >/dev/null
heif-enc -q 50 "$scratch/flat.png" -o "$out/flat.heic" >/dev/null
heif-enc -A -q 50 "$scratch/flat.png" -o "$out/flat.avif" >/dev/null
heif-enc -q 60 "$scratch/oriented.jpg" -o "$scratch/oriented.heic" >/dev/null
python3 - "$scratch/oriented.heic" "$out/oriented_exif_icc.heic" <<'PY'
# heif-enc writes ftyp, meta, mdat. An 'irot' property goes at the end of meta/iprp/ipco and is
# associated with the primary item in ipma (version 0: 16-bit item IDs, 1-byte associations);
# meta grows, so the file offsets of the items in mdat, after it, move by as much (iloc with 4-byte
# offsets and lengths, and a 4-byte base offset or none, as heif-enc writes it).
import struct, sys
data = open(sys.argv[1], "rb").read()
def children(body):
    at, found = 0, []
    while at < len(body):
        size = struct.unpack(">I", body[at:at + 4])[0]
        found.append([body[at + 4:at + 8].decode(), body[at + 8:at + size]])
        at += size
    return found
def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind.encode() + payload
def child(boxes, kind):
    return next(b for b in boxes if b[0] == kind)
top = children(data)
meta = child(top, "meta")
inside = children(meta[1][4:])
primary = struct.unpack(">H", child(inside, "pitm")[1][4:6])[0]
iprp = children(child(inside, "iprp")[1])
ipco, ipma = child(iprp, "ipco"), child(iprp, "ipma")
irot_index = len(children(ipco[1])) + 1
ipco[1] += box("irot", bytes([3]))  # anticlockwise quarters: a quarter turn clockwise
body = bytearray(ipma[1])
assert body[:4] == bytes(4)
at = 8
for _ in range(struct.unpack(">I", body[4:8])[0]):
    item, count = struct.unpack(">HB", body[at:at + 3])
    if item == primary:
        body[at + 2] = count + 1
        body[at + 3 + count:at + 3 + count] = bytes([0x80 | irot_index])
        break
    at += 3 + count
ipma[1] = bytes(body)
child(inside, "iprp")[1] = b"".join(box(k, v) for k, v in iprp)
grown = len(meta[1][:4] + b"".join(box(k, v) for k, v in inside)) - len(meta[1])
iloc = child(inside, "iloc")
body = bytearray(iloc[1])
version, base = body[0], body[5] >> 4
assert body[4] == 0x44 and body[5] & 0x0F == 0 and version in (0, 1) and base in (0, 4)
def move(at):
    body[at:at + 4] = struct.pack(">I", struct.unpack(">I", body[at:at + 4])[0] + grown)
at = 8
for _ in range(struct.unpack(">H", body[6:8])[0]):
    # Construction method 1 points into meta's own idat, which doesn't move.
    in_file = version == 0 or body[at + 3] & 0x0F == 0
    at += 2 + (2 if version else 0) + 2
    if base:
        if in_file:
            move(at)  # the extents are relative to it
        at += base
    extents = struct.unpack(">H", body[at:at + 2])[0]
    at += 2
    for _ in range(extents):
        if in_file and not base:
            move(at)
        at += 8
iloc[1] = bytes(body)
meta[1] = meta[1][:4] + b"".join(box(k, v) for k, v in inside)
open(sys.argv[2], "wb").write(b"".join(box(k, v) for k, v in top))
PY
heif-enc -q 40 "$scratch/rgb8.png" "$scratch/second.png" -o "$out/collection.heic" >/dev/null
size=$(stat -c %s "$out/lossless.heic")
head -c $((size * 2 / 3)) "$out/lossless.heic" >"$out/truncated.heic"
