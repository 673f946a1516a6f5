#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpus of image_load_fuzzer into fuzz/corpus/image_load_fuzzer/: tiny PNG and
JPEG files of each kind the decoders take their own path for, truncated ones, and ones whose
header states a size at or above the host's limit, and files carrying EXIF and an ICC profile.

Usage: fuzz/corpus/make-image-seeds.py
Needs ImageMagick's convert, which is not a build dependency: the seeds are committed, and this
only records how they were made.
"""
import pathlib
import struct
import subprocess
import zlib

OUT = pathlib.Path(__file__).resolve().parent / "image_load_fuzzer"

# 9 x 7: odd sizes, not whole 8 x 8 blocks or 16 x 16 MCUs. No dates or profiles, so reruns match.
SOURCE = ["-size", "9x7", "gradient:red-blue"]
PNG = ["-strip", "-define", "png:exclude-chunks=date,time"]
JPEG = ["-strip", "-quality", "80"]
GREY = ["-colorspace", "Gray"]

MADE = {
    "grey.png": GREY + PNG + ["-depth", "8"],
    "grey16.png": GREY + PNG + ["-depth", "16"],
    "rgba.png": ["-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel"] + PNG,
    "palette.png": ["-colors", "5"] + PNG,
    "rgb16.png": PNG + ["-depth", "16"],
    "interlaced.png": PNG + ["-interlace", "PNG"],
    "grey.jpg": GREY + JPEG,
    "colour420.jpg": JPEG + ["-sampling-factor", "4:2:0"],
    "colour444.jpg": JPEG + ["-sampling-factor", "4:4:4"],
    "progressive.jpg": JPEG + ["-interlace", "JPEG"],
    "cmyk.jpg": ["-colorspace", "CMYK"] + JPEG,
}
# ImageMagick picks the PNG colour type from the pixels unless told.
PNG_TYPE = {"rgba.png": "PNG32:", "palette.png": "PNG8:", "rgb16.png": "PNG48:",
            "interlaced.png": "PNG24:"}


def with_png_size(data, width, height):
    """IHDR with another size and its CRC made to match, so libpng reads on to the size check."""
    b = bytearray(data)
    struct.pack_into(">II", b, 16, width, height)
    struct.pack_into(">I", b, 29, zlib.crc32(bytes(b[12:29])))
    return bytes(b)


def with_jpeg_size(data, width, height):
    frame = data.find(b"\xff\xc0")
    b = bytearray(data)
    struct.pack_into(">HH", b, frame + 5, height, width)
    return bytes(b)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


# A big-endian TIFF record holding one tag: orientation 6.
EXIF = b"MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0"
# Not a usable profile, only its outline: size, then "acsp" where a profile has its signature.
ICC = struct.pack(">I", 132) + bytes(32) + b"acsp" + bytes(92)


def png_with_metadata():
    """An 8-bit RGB PNG as plughost writes one: every row Up-filtered, eXIf and iCCP chunks."""
    width, height = 9, 7
    rows = b""
    above = bytes(width * 3)  # the first row's Up filter takes zeros above it
    for y in range(height):
        row = bytes((x * 29 + y * 13 + c * 71) % 256 for x in range(width) for c in range(3))
        rows += b"\x02" + bytes((a - b) % 256 for a, b in zip(row, above))
        above = row
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + png_chunk(b"iCCP", b"ICC Profile\0\0" + zlib.compress(ICC))
            + png_chunk(b"eXIf", EXIF)
            + png_chunk(b"IDAT", zlib.compress(rows, 5))
            + png_chunk(b"IEND", b""))


def jpeg_with_metadata(jpeg):
    """The JPEG with an EXIF segment and an ICC profile split over two segments after SOI."""
    def segment(marker, data):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(data) + 2) + data
    half = len(ICC) // 2
    return (jpeg[:2] + segment(0xE1, b"Exif\0\0" + EXIF)
            + segment(0xE2, b"ICC_PROFILE\0\x01\x02" + ICC[:half])
            + segment(0xE2, b"ICC_PROFILE\0\x02\x02" + ICC[half:]) + jpeg[2:])


def write_metadata_seeds():
    (OUT / "rgb_up_metadata.png").write_bytes(png_with_metadata())
    (OUT / "exif_icc.jpg").write_bytes(jpeg_with_metadata((OUT / "colour420.jpg").read_bytes()))


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, options in MADE.items():
        subprocess.run(["convert", *SOURCE, *options, PNG_TYPE.get(name, "") + str(OUT / name)],
                       check=True)
    rgba = (OUT / "rgba.png").read_bytes()
    jpeg = (OUT / "colour420.jpg").read_bytes()
    scan = jpeg.find(b"\xff\xda")
    derived = {
        # Cut inside the image data: refused, not returned in part.
        "truncated.png": rgba[:-20],
        "truncated.jpg": jpeg[: scan + (len(jpeg) - scan) // 2],
        # At the limit (2^29 pixels; the JPEG just under): allocated, then refused for missing data.
        "limit.png": with_png_size(rgba, 32768, 16384),
        "limit.jpg": with_jpeg_size(jpeg, 65500, 8196),
        # Just above: refused before anything is allocated.
        "over_limit.png": with_png_size(rgba, 23171, 23171),
        "over_limit.jpg": with_jpeg_size(jpeg, 65500, 65500),
    }
    for name, data in derived.items():
        (OUT / name).write_bytes(data)
    write_metadata_seeds()


if __name__ == "__main__":
    main()
