#!/usr/bin/env python3
"""Writes the test icons: real alpha, transparency only in the mask, and monochrome.

Each holds one image for every side given, so that Windows finds one at the system's icon size
(32 at 96 DPI, 48 at 144) and never scales: the tests check the pattern pixel by pixel.

usage: make_test_icons.py FOLDER SIDE...
"""
import os
import struct
import sys


def level(position, side):
    """0..255 across the side; position * 8 at side 32."""
    return position * 256 // side


def alpha_level(x, y, side):
    return (level(x, side) + y) % 256 or 1


def icon_file(images, bpp, colours=0):
    """images: (side, bitmap) pairs."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for side, image in images:
        directory += struct.pack("<BBBBHHII", side, side, colours, 0, 1, bpp, len(image), offset)
        offset += len(image)
        data += image
    return directory + data


def mask_rows(side, transparent):
    """The AND mask, bottom-up, 1 for transparent, rows padded to 32 bits."""
    stride = (side + 31) // 32 * 4
    rows = b""
    for y in range(side - 1, -1, -1):
        bits = 0
        for x in range(side):
            bits = (bits << 1) | (1 if transparent(x, y) else 0)
        rows += (bits << (stride * 8 - side)).to_bytes(stride, "big")
    return rows


def colour_image(side, alpha, transparent):
    header = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b""
    for y in range(side - 1, -1, -1):
        for x in range(side):
            # blue, green, red, alpha
            pixels += bytes((level(x, side), level(y, side), 0x80, alpha(x, y, side)))
    return header + pixels + mask_rows(side, lambda x, y: transparent(x, y, side))


def mono_image(side):
    header = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 1, 0, 0, 0, 0, 2, 0)
    palette = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    xor = mask_rows(side, lambda x, y: (x + y) % 2 == 0)
    return header + palette + xor + mask_rows(side, lambda x, y: False)


def main():
    folder = sys.argv[1]
    sides = [int(side) for side in sys.argv[2:]]
    os.makedirs(folder, exist_ok=True)
    icons = {
        "alpha": icon_file([(s, colour_image(s, alpha_level, lambda x, y, s: False))
                            for s in sides], 32),
        "mask": icon_file([(s, colour_image(s, lambda x, y, s: 0, lambda x, y, s: x < s // 2))
                           for s in sides], 32),
        "mono": icon_file([(s, mono_image(s)) for s in sides], 1, 2),
    }
    for name, data in icons.items():
        with open(os.path.join(folder, name + ".ico"), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, name + ".rc"), "w") as f:
            f.write('32512 ICON "%s"\n' % os.path.join(folder, name + ".ico"))


if __name__ == "__main__":
    main()
