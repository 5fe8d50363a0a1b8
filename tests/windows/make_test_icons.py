#!/usr/bin/env python3
"""Writes the 32x32 test icons: real alpha, transparency only in the mask, and monochrome.

usage: make_test_icons.py FOLDER
"""
import os
import struct
import sys

SIDE = 32


def icon_file(image, bpp, colours=0):
    return (struct.pack("<HHH", 0, 1, 1) +
            struct.pack("<BBBBHHII", SIDE, SIDE, colours, 0, 1, bpp, len(image), 22) + image)


def mask_rows(transparent):
    """The AND mask, bottom-up, 1 for transparent."""
    rows = b""
    for y in range(SIDE - 1, -1, -1):
        bits = 0
        for x in range(SIDE):
            bits = (bits << 1) | (1 if transparent(x, y) else 0)
        rows += struct.pack(">I", bits)
    return rows


def colour_icon(alpha, transparent):
    header = struct.pack("<IiiHHIIiiII", 40, SIDE, SIDE * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b""
    for y in range(SIDE - 1, -1, -1):
        for x in range(SIDE):
            pixels += bytes((x * 8, y * 8, 0x80, alpha(x, y)))  # blue, green, red, alpha
    return icon_file(header + pixels + mask_rows(transparent), 32)


def mono_icon():
    header = struct.pack("<IiiHHIIiiII", 40, SIDE, SIDE * 2, 1, 1, 0, 0, 0, 0, 2, 0)
    palette = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    xor = mask_rows(lambda x, y: (x + y) % 2 == 0)
    return icon_file(header + palette + xor + mask_rows(lambda x, y: False), 1, 2)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    icons = {
        "alpha": colour_icon(lambda x, y: (x * 8 + y) % 256 or 1, lambda x, y: False),
        "mask": colour_icon(lambda x, y: 0, lambda x, y: x < SIDE // 2),
        "mono": mono_icon(),
    }
    for name, data in icons.items():
        with open(os.path.join(folder, name + ".ico"), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, name + ".rc"), "w") as f:
            f.write('32512 ICON "%s"\n' % os.path.join(folder, name + ".ico"))


if __name__ == "__main__":
    main()
