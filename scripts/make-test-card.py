#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a colour test card as PNG: a hue wheel (hue round the circle, saturation outwards) over a
grey ramp from black to white, so a filtered copy shows where every colour lands.

Usage: make-test-card.py OUTPUT.png [WIDTH]   (height is WIDTH * 3 / 4)
Standard library only: the PNG is written with zlib by hand.
"""
import colorsys
import math
import struct
import sys
import zlib


def card_pixels(width, height):
    ramp_top = height * 4 // 5
    cx, cy = width / 2, ramp_top / 2
    radius = min(width, ramp_top) * 0.46
    background = (40, 40, 40)
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            if y >= ramp_top:
                # 32 grey steps, black to white, so that each step is wide enough to read.
                level = min(31, x * 32 // width) * 255 // 31
                row += bytes((level, level, level))
                continue
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            distance = math.hypot(dx, dy)
            if distance > radius:
                row += bytes(background)
                continue
            hue = (math.atan2(-dy, dx) / (2 * math.pi)) % 1.0
            red, green, blue = colorsys.hsv_to_rgb(hue, distance / radius, 1.0)
            row += bytes(round(c * 255) for c in (red, green, blue))
        rows.append(bytes(row))
    return rows


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    width = int(sys.argv[2]) if len(sys.argv) == 3 else 480
    height = width * 3 // 4
    write_png(sys.argv[1], width, height, card_pixels(width, height))


if __name__ == "__main__":
    main()
