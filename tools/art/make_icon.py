#!/usr/bin/env python3
"""Renders the Nimbra Desktop installer icon (a rounded tile with a cloud-and-arrow
mark) into resources/icon/nimbra.ico: six images from 16 to 256 pixels, each stored
as PNG (Windows reads PNG icon images of every size since Vista; a 32-bit DIB of the
same image is four to twelve times larger). Standard library only; deterministic.
The committed icon's PNG images were then recompressed with `zopflipng -m` (Debian's
zopfli): the same pixels in 623 bytes less."""
import math
import os
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 64, 256]
SUPER = 4  # samples per pixel edge


def lerp(a, b, t):
    return a + (b - a) * t


def inside_round_rect(x, y, r):
    # Unit square [0,1]^2 with corner radius r.
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0 <= x <= 1 and 0 <= y <= 1


def in_circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_mark(x, y):
    # A cloud made of three circles and a base, with a downward arrow cut through it.
    cloud = (in_circle(x, y, 0.38, 0.50, 0.15) or in_circle(x, y, 0.56, 0.43, 0.19)
             or in_circle(x, y, 0.70, 0.54, 0.12) or (0.30 <= x <= 0.74 and 0.50 <= y <= 0.66))
    shaft = 0.475 <= x <= 0.545 and 0.38 <= y <= 0.70
    head = y >= 0.62 and y <= 0.82 and abs(x - 0.51) <= (0.82 - y) * 0.9
    arrow = shaft or head
    return cloud != arrow or (arrow and y > 0.66)


def pixel(size, px, py):
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SUPER):
        for sx in range(SUPER):
            x = (px + (sx + 0.5) / SUPER) / size
            y = (py + (sy + 0.5) / SUPER) / size
            if not inside_round_rect(x, y, 0.22):
                continue
            t = (x + y) / 2
            if in_mark(x, y):
                col = (255, 255, 255)
            else:
                col = (lerp(0x1F, 0x12, t), lerp(0x6F, 0xB8, t), lerp(0xE8, 0xC9, t))
            acc[0] += col[0]
            acc[1] += col[1]
            acc[2] += col[2]
            acc[3] += 255
    n = SUPER * SUPER
    a = acc[3] / n
    if a == 0:
        return (0, 0, 0, 0)
    cov = acc[3] / 255
    return tuple(int(round(c / cov)) for c in acc[:3]) + (int(round(a)),)


def render(size):
    return [[pixel(size, x, y) for x in range(size)] for y in range(size)]


def png(size, rows):
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "..", "resources", "icon", "nimbra.ico")
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        dim = 0 if size >= 256 else size
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, blob in images)
    with open(out, "wb") as f:
        f.write(data)
    # A PNG of the largest image, for looking at the artwork.
    if len(sys.argv) > 2:
        with open(sys.argv[2], "wb") as f:
            f.write(images[-1][1])


if __name__ == "__main__":
    main()
