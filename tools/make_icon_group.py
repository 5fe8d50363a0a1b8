#!/usr/bin/env python3
"""Writes the program's icon group: the six sizes of icons/icon.ico, every image stored as PNG.

usage: make_icon_group.py SOURCE.ico TARGET.ico
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)


def png(width, height, rgba_rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + row for row in rgba_rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_to_png(data):
    """A 32-bit icon DIB (bottom-up BGRA, then the AND mask) as a PNG."""
    size, width, height2, _, bpp = struct.unpack("<IiiHH", data[:16])
    height = height2 // 2
    if bpp != 32:
        raise ValueError("expected 32-bit icon images, got %d bits" % bpp)
    pixels = data[size:size + width * height * 4]
    mask_stride = ((width + 31) // 32) * 4
    mask = data[size + width * height * 4:]
    use_mask = all(pixels[i] == 0 for i in range(3, len(pixels), 4))
    rows = []
    for y in range(height - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(width):
            b, g, r, a = pixels[(y * width + x) * 4:(y * width + x) * 4 + 4]
            if use_mask:
                bit = mask[y * mask_stride + x // 8] >> (7 - x % 8) & 1
                a = 0 if bit else 255
            row += bytes((r, g, b, a))
        rows.append(bytes(row))
    return png(width, height, rows)


def main():
    source, target = sys.argv[1:3]
    data = open(source, "rb").read()
    count = struct.unpack("<HHH", data[:6])[2]
    images = {}
    for i in range(count):
        w, h, _, _, _, _, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        side = w or 256
        body = data[offset:offset + length]
        images[side] = body if body.startswith(b"\x89PNG") else dib_to_png(body)
    missing = [s for s in SIZES if s not in images]
    if missing:
        raise SystemExit("%s lacks the sizes %s" % (source, missing))
    out = struct.pack("<HHH", 0, 1, len(SIZES))
    offset = 6 + 16 * len(SIZES)
    for side in SIZES:
        out += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32, len(images[side]),
                           offset)
        offset += len(images[side])
    out += b"".join(images[side] for side in SIZES)
    open(target, "wb").write(out)


if __name__ == "__main__":
    main()
