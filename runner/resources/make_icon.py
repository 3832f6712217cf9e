#!/usr/bin/env python3
"""Draws the program icon (vesk_vantrel.ico): a play mark cut by a bar on a
rounded square. Every image is a 32-bit PNG entry; run again after a change."""
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]
BACK = (0x1f, 0x6f, 0x8b)
MARK = (0xff, 0xff, 0xff)
CUT = (0xff, 0xb3, 0x3b)


def inside_rounded(x, y, radius):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_triangle(x, y):
    # Play mark pointing right, left edge at 0.30, tip at 0.74.
    if x < 0.30 or x > 0.74:
        return False
    half = 0.26 * (0.74 - x) / 0.44
    return abs(y - 0.5) <= half


def colour_at(x, y):
    if not inside_rounded(x, y, 0.2):
        return None
    if 0.49 <= x <= 0.55 and 0.16 <= y <= 0.84:
        return CUT
    if inside_triangle(x, y):
        return MARK
    return BACK


def image(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size,
                                  (py + (sy + 0.5) / samples) / size)
                    if c:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row += bytes([acc[0] // hits, acc[1] // hits, acc[2] // hits,
                              255 * hits // (samples * samples)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(path):
    images = [image(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        dim = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "vesk_vantrel.ico")
