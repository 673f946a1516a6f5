#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpus of image_load_fuzzer into fuzz/corpus/image_load_fuzzer/: tiny PNG and
JPEG files of each kind the decoders take their own path for, truncated ones, and ones whose
header states a size at or above the host's limit.

Usage: make-image-seeds.py
Needs ImageMagick's convert, which is not a build dependency: the seeds are committed, and this
only records how they were made.
"""
import pathlib
import struct
import subprocess
import zlib

OUT = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus" / "image_load_fuzzer"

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


if __name__ == "__main__":
    main()
