#!/usr/bin/env python3
"""Renders the pictures of the installer window into resources/images/.

    render_assets.py [--out DIR] [--only NAME]

Twenty-seven pictures at their exact pixel sizes (each at least twice the size it is
drawn at, so no scale up to 2 enlarges one): the two hero backgrounds (JPEG), the
footer mark and word mark, the small icons and the image-button triplets (normal,
hovered, pressed) as PNG. Shapes are signed distance fields evaluated per pixel, so
edges are anti-aliased without a drawing library; the word mark uses a small stroke
font defined below. PNGs are written here (indexed with transparency where the picture
has at most 256 colours, zlib level 9, the smallest of several row filters). The JPEGs
are rendered to a PNG first and encoded by ImageMagick's convert with pinned settings
and no metadata, so a rerun on the same machine gives the same bytes. The PNGs in
resources/images/ were then recompressed with `zopflipng -m` (Debian's zopfli): the
same pixels, every value of every pixel, in 1.2 KB less.

Standard library only, apart from convert for the two JPEGs.
"""
import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_icon  # noqa: E402  (the app icon: its tile and mark are the brand)

# Colours of the window around the pictures (red, green, blue).
WHITE = (255, 255, 255)
PANEL = (35, 38, 66)          # footer and dialog panel
EDGE = (52, 55, 92)           # window and panel edge
BLUE = (0, 139, 239)          # links and primary buttons
MUTED = (182, 184, 205)       # footer texts
BODY = (165, 167, 194)        # dialog bodies
# The brand gradient of the app icon, and a light tint of its teal end.
BRAND_BLUE = (0x1F, 0x6F, 0xE8)
BRAND_TEAL = (0x12, 0xB8, 0xC9)
TEAL_TINT = (128, 222, 232)
ERROR_TOP = (255, 104, 112)
ERROR_BOTTOM = (222, 52, 74)

JPEG_QUALITY = 88


# ---------------------------------------------------------------------------
# Signed distance fields in design units (negative inside).

def circle(cx, cy, r):
    return lambda u, v: math.hypot(u - cx, v - cy) - r


def rounded_box(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def d(u, v):
        qx, qy = abs(u - cx) - hx, abs(v - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return d


def segment_distance(u, v, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / length2))
    return math.hypot(u - ax - t * dx, v - ay - t * dy)


def stroke(points, width):
    """A polyline with round caps and joins."""
    segs = list(zip(points, points[1:])) or [(points[0], points[0])]
    half = width / 2

    def d(u, v):
        return min(segment_distance(u, v, a[0], a[1], b[0], b[1]) for a, b in segs) - half
    return d


def polygon(points):
    n = len(points)

    def d(u, v):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            best = min(best, segment_distance(u, v, ax, ay, bx, by))
            if (ay > v) != (by > v) and u < (bx - ax) * (v - ay) / (by - ay) + ax:
                inside = not inside
        return -best if inside else best
    return d


def union(*fields):
    return lambda u, v: min(f(u, v) for f in fields)


def subtract(a, b):
    return lambda u, v: max(a(u, v), -b(u, v))


def outline(field, width):
    return lambda u, v: abs(field(u, v)) - width / 2


def arc(cx, cy, rx, ry, a0, a1, steps=None):
    """Points on an elliptical arc from angle a0 to a1 in degrees, counter-clockwise as
    seen on screen (0 = right, 90 = up)."""
    span = a1 - a0
    if steps is None:
        steps = max(4, int(abs(span) / 7.5))
    out = []
    for i in range(steps + 1):
        a = math.radians(a0 + span * i / steps)
        out.append((cx + rx * math.cos(a), cy - ry * math.sin(a)))
    return out


# ---------------------------------------------------------------------------
# A picture under construction: premultiplied RGBA floats, painted in design units.

class Picture:
    def __init__(self, width, height, design_w=None, design_h=None):
        """design_w x design_h is the logical size the screens draw the picture at;
        shapes are given in those units and stretched to the pixel size, so a picture
        that is drawn with another aspect ratio than it is stored looks right on screen."""
        self.w, self.h = width, height
        self.sx = width / (design_w or width)
        self.sy = height / (design_h or height)
        self.k = math.sqrt(self.sx * self.sy)  # pixels per design unit, for edge ramps
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def paint(self, field, colour, alpha=1.0, box=None):
        """Source-over fill of a field's inside; colour is (r, g, b) or a function of (u, v)."""
        x0, y0, x1, y1 = 0, 0, self.w, self.h
        if box:
            x0 = max(0, int(math.floor(box[0] * self.sx)) - 1)
            y0 = max(0, int(math.floor(box[1] * self.sy)) - 1)
            x1 = min(self.w, int(math.ceil(box[2] * self.sx)) + 1)
            y1 = min(self.h, int(math.ceil(box[3] * self.sy)) + 1)
        for y in range(y0, y1):
            v = (y + 0.5) / self.sy
            for x in range(x0, x1):
                u = (x + 0.5) / self.sx
                cover = 0.5 - field(u, v) * self.k
                if cover <= 0:
                    continue
                a = min(cover, 1.0) * alpha
                c = colour(u, v) if callable(colour) else colour
                p = self.px[y * self.w + x]
                p[0] = c[0] / 255 * a + p[0] * (1 - a)
                p[1] = c[1] / 255 * a + p[1] * (1 - a)
                p[2] = c[2] / 255 * a + p[2] * (1 - a)
                p[3] = a + p[3] * (1 - a)

    def put(self, x, y, rgba):
        """Source-over of one straight-alpha pixel given in bytes."""
        a = rgba[3] / 255
        p = self.px[y * self.w + x]
        for i in range(3):
            p[i] = rgba[i] / 255 * a + p[i] * (1 - a)
        p[3] = a + p[3] * (1 - a)

    def rgba(self):
        """Straight-alpha bytes; fully transparent pixels are (0, 0, 0, 0)."""
        out = []
        for p in self.px:
            a = round(p[3] * 255)
            if a == 0:
                out.append((0, 0, 0, 0))
                continue
            out.append(tuple(min(255, round(c / p[3] * 255)) for c in p[:3]) + (a,))
        return out


def vertical(top, bottom, v0, v1):
    def colour(u, v):
        t = min(max((v - v0) / (v1 - v0), 0.0), 1.0)
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))
    return colour


# ---------------------------------------------------------------------------
# PNG writer.

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def filter_rows(rows, bpp, mode):
    """Applies PNG filter `mode` (0-4) to every row, or with mode None picks per row the
    filter with the smallest sum of absolute values."""
    out = []
    prev = bytes(len(rows[0]))
    for row in rows:
        candidates = range(5) if mode is None else (mode,)
        best = None
        for f in candidates:
            line = bytearray(len(row))
            for i, x in enumerate(row):
                a = row[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                if f == 0:
                    pred = 0
                elif f == 1:
                    pred = a
                elif f == 2:
                    pred = b
                elif f == 3:
                    pred = (a + b) // 2
                else:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (x - pred) & 0xFF
            score = sum(v if v < 128 else 256 - v for v in line)
            if best is None or score < best[0]:
                best = (score, f, line)
        out.append(bytes([best[1]]) + bytes(best[2]))
        prev = row
    return b"".join(out)


def smallest_idat(rows, bpp):
    best = None
    for mode in (0, 1, 2, 3, 4, None):
        raw = filter_rows(rows, bpp, mode)
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED):
            z = zlib.compressobj(9, zlib.DEFLATED, 15, 9, strategy)
            data = z.compress(raw) + z.flush()
            if best is None or len(data) < len(best):
                best = data
    return best


def encode_png(width, height, pixels):
    """pixels: straight-alpha (r, g, b, a) tuples, row by row."""
    colours = sorted(set(pixels), key=lambda p: (p[3] == 255, p[3], p[:3]))
    opaque = all(p[3] == 255 for p in pixels)
    if len(colours) <= 256:
        depth = 1 if len(colours) <= 2 else 2 if len(colours) <= 4 else 4 if len(colours) <= 16 else 8
        index = {c: i for i, c in enumerate(colours)}
        per_byte = 8 // depth
        rows = []
        for y in range(height):
            row = bytearray()
            acc, count = 0, 0
            for x in range(width):
                acc = (acc << depth) | index[pixels[y * width + x]]
                count += 1
                if count == per_byte:
                    row.append(acc)
                    acc, count = 0, 0
            if count:
                row.append(acc << (depth * (per_byte - count)))
            rows.append(bytes(row))
        header = struct.pack(">IIBBBBB", width, height, depth, 3, 0, 0, 0)
        body = png_chunk(b"PLTE", b"".join(bytes(c[:3]) for c in colours))
        alphas = bytes(c[3] for c in colours if c[3] < 255)
        if alphas:
            body += png_chunk(b"tRNS", alphas)
        idat = smallest_idat(rows, 1)
    else:
        channels = 3 if opaque else 4
        rows = [bytes(v for p in pixels[y * width:(y + 1) * width] for v in p[:channels]) for y in range(height)]
        header = struct.pack(">IIBBBBB", width, height, 8, 2 if opaque else 6, 0, 0, 0)
        body = b""
        idat = smallest_idat(rows, channels)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + body + png_chunk(b"IDAT", idat)
            + png_chunk(b"IEND", b""))


def quantise_alpha(pixels, step):
    """Rounds alpha to multiples of `step` (kept at 255 and 0), so a picture of a few flat
    colours with soft edges fits a palette."""
    out = []
    for p in pixels:
        a = p[3]
        if 0 < a < 255:
            a = min(255, max(step, step * round(a / step)))
        out.append((0, 0, 0, 0) if a == 0 else p[:3] + (a,))
    return out


# ---------------------------------------------------------------------------
# The stroke font of the word mark. Units: cap height 1, y down from the cap line to the
# baseline at 1; each glyph is a list of polylines and dots on its centre lines.

XH = 0.68        # x-height
R = XH / 2       # radius of the round lowercase bowls


def _glyphs():
    g = {}
    g["N"] = ([[(0, 1), (0, 0), (0.74, 1), (0.74, 0)]], [], 0.74)
    g["i"] = ([[(0, 1 - XH), (0, 1)]], [(0, 1 - XH - 0.25)], 0.0)
    rm = 0.19
    top = 1 - XH + rm
    g["m"] = ([[(0, 1 - XH), (0, 1)],
               [(0, 1)] + arc(rm, top, rm, rm, 180, 0) + [(2 * rm, 1)],
               [(2 * rm, top)] + arc(3 * rm, top, rm, rm, 180, 0) + [(4 * rm, 1)]], [], 4 * rm)
    g["b"] = ([[(0, 0), (0, 1)], arc(R, 1 - R, R, R, 0, 360, 48)], [], 2 * R)
    rr = 0.30
    g["r"] = ([[(0, 1 - XH), (0, 1)], arc(rr, 1 - XH + rr, rr, rr, 180, 62)], [], rr + rr * math.cos(math.radians(62)))
    g["a"] = ([arc(R, 1 - R, R, R, 0, 360, 48), [(2 * R, 1 - XH), (2 * R, 1)]], [], 2 * R)
    g["D"] = ([[(0.30, 1), (0, 1), (0, 0), (0.30, 0)] + arc(0.30, 0.5, 0.5, 0.5, 90, -90)], [], 0.80)
    g["e"] = ([[(0, 1 - R), (2 * R, 1 - R)] + arc(R, 1 - R, R, R, 0, 312)], [], 2 * R)
    sx, sy = 0.26, XH / 4
    g["s"] = ([arc(sx, 1 - XH + sy, sx, sy, 28, 270) + arc(sx, 1 - sy, sx, sy, 90, -152)[1:]], [], 2 * sx)
    g["k"] = ([[(0, 0), (0, 1)], [(0.50, 1 - XH), (0.0, 1 - XH * 0.36)], [(0.17, 1 - XH * 0.52), (0.53, 1)]], [], 0.53)
    g["t"] = ([[(0.15, 0.1), (0.15, 1 - 0.17)] + arc(0.32, 1 - 0.17, 0.17, 0.17, 180, 270)[1:] + [(0.40, 1)],
               [(0, 1 - XH), (0.40, 1 - XH)]], [], 0.40)
    g["o"] = ([arc(R, 1 - R, R, R, 0, 360, 48)], [], 2 * R)
    g["p"] = ([[(0, 1 - XH), (0, 1.27)], arc(R, 1 - R, R, R, 0, 360, 48)], [], 2 * R)
    return g


GLYPHS = _glyphs()


def text_field(text, x, baseline, size, weight, gap):
    """The field of a line of text: left edge of the ink at x, cap height `size` pixels
    (design units), stroke width weight x size, `gap` x size between letters' ink."""
    sw = weight * size
    elements = []   # (list of segments, half width, box)
    pen = x + sw / 2
    for ch in text:
        strokes, dots, advance = GLYPHS[ch]
        top = baseline - size

        def at(p):
            return (pen + p[0] * size, top + p[1] * size)
        for line in strokes:
            pts = [at(p) for p in line]
            elements.append((list(zip(pts, pts[1:])), sw / 2))
        for d in dots:
            c = at(d)
            elements.append(([(c, c)], sw * 0.62))
        pen += advance * size + sw + gap * size
    width = pen - (sw + gap * size) - x + sw / 2

    boxes = []
    for segs, half in elements:
        xs = [p[0] for s in segs for p in s]
        ys = [p[1] for s in segs for p in s]
        boxes.append((min(xs) - half - 1, min(ys) - half - 1, max(xs) + half + 1, max(ys) + half + 1))

    def d(u, v):
        best = float("inf")
        for (segs, half), b in zip(elements, boxes):
            if u < b[0] or u > b[2] or v < b[1] or v > b[3]:
                continue
            for a, e in segs:
                best = min(best, segment_distance(u, v, a[0], a[1], e[0], e[1]) - half)
        return best if best != float("inf") else 2.0
    return d, width


# ---------------------------------------------------------------------------
# The pictures.

def logo():
    """The app icon's tile and mark, 100 pixels square, over a soft shadow."""
    pic = Picture(118, 106)
    size, ox, oy = 100, 9, 1
    shadow = rounded_box(ox + 4, oy + 6, ox + size - 4, oy + size + 2, 20)
    for y in range(pic.h):
        for x in range(pic.w):
            d = shadow(x + 0.5, y + 0.5)
            a = 0.28 * max(0.0, min(1.0, 0.5 - d / 4.0))
            if a > 0:
                pic.put(x, y, (8, 10, 28, round(a * 255)))
    for y in range(size):
        for x in range(size):
            p = make_icon.pixel(size, x, y)
            if p[3]:
                pic.put(ox + x, oy + y, p)
    return pic.rgba()


def word_mark():
    pic = Picture(196, 79)
    x0 = 3
    name, _ = text_field("Nimbra", x0, 37, 33, 0.165, 0.11)
    pic.paint(name, WHITE)
    desk, _ = text_field("Desktop", x0, 68, 24.5, 0.105, 0.13)
    pic.paint(desk, TEAL_TINT)
    return quantise_alpha(pic.rgba(), 2)


def folder_icon():
    pic = Picture(33, 32, 16, 16)
    body = union(rounded_box(1.6, 4.2, 14.4, 13.2, 1.6), rounded_box(1.6, 2.8, 7.0, 6.0, 1.2))
    pic.paint(outline(body, 1.25), MUTED)
    pic.paint(stroke([(2.2, 6.4), (13.8, 6.4)], 1.1), MUTED)
    return pic.rgba()


def info_icon():
    pic = Picture(33, 32, 16, 16)
    pic.paint(outline(circle(8, 8, 6.4), 1.25), MUTED)
    pic.paint(circle(8, 5.0, 0.95), MUTED)
    pic.paint(stroke([(8, 7.2), (8, 11.3)], 1.45), MUTED)
    return pic.rgba()


def error_icon():
    pic = Picture(144, 145, 72, 72)
    pic.paint(circle(36, 36, 34.5), ERROR_TOP, 0.16)
    pic.paint(circle(36, 36, 29), vertical(ERROR_TOP, ERROR_BOTTOM, 7, 65))
    pic.paint(stroke([(36, 20.5), (36, 40.5)], 6.4), WHITE)
    pic.paint(circle(36, 50.5, 3.7), WHITE)
    return pic.rgba()


def link_icon():
    pic = Picture(33, 32, 16, 16)
    pic.paint(stroke([(7.2, 3.4), (3.4, 3.4), (3.4, 12.6), (12.6, 12.6), (12.6, 8.8)], 1.4), WHITE)
    pic.paint(stroke([(7.8, 8.2), (12.8, 3.2)], 1.4), WHITE)
    pic.paint(stroke([(9.2, 3.2), (12.8, 3.2), (12.8, 6.8)], 1.4), WHITE)
    return pic.rgba()


def exit_close_icon(state):
    # The dialogs' close cross; 40 x 40 pixels drawn at 20 x 20.
    pic = Picture(40, 40, 20, 20)
    if state == "hover":
        pic.paint(circle(10, 10, 9.4), EDGE)
    elif state == "click":
        pic.paint(circle(10, 10, 9.4), (22, 24, 44))
    colour = {"normal": BODY, "hover": WHITE, "click": (214, 216, 236)}[state]
    cross = union(stroke([(6.6, 6.6), (13.4, 13.4)], 1.5), stroke([(13.4, 6.6), (6.6, 13.4)], 1.5))
    pic.paint(cross, colour)
    return pic.rgba()


# ---------------------------------------------------------------------------
# Hero backgrounds: calm gradients with soft glows, light ribbons and a few faint discs.

def smoothstep(e0, e1, x):
    t = min(max((x - e0) / (e1 - e0), 0.0), 1.0)
    return t * t * (3 - 2 * t)


def hero(width, height, look):
    w, h = width, height
    corners = look["corners"]  # top-left, top-right, bottom-left, bottom-right
    glows = look["glows"]      # (colour, cx, cy, sigma, strength) in fractions of the width
    ribbons = look["ribbons"]  # (base, amplitude, frequency, phase, sigma, strength, drift)
    discs = look["discs"]      # (cx, cy, r, strength) in pixels
    # Separable parts of the glows.
    gx = [[math.exp(-(((x + 0.5) / w - g[1]) ** 2) / (2 * g[3] ** 2)) for x in range(w)] for g in glows]
    gy = [[math.exp(-(((y + 0.5) / w - g[2] * h / w) ** 2) / (2 * g[3] ** 2)) for y in range(h)] for g in glows]
    # Ribbon centre lines and widths per column.
    rc, rs = [], []
    for r in ribbons:
        base, amp, freq, phase, sigma, _, drift = r
        rc.append([h * (base + amp * math.sin(2 * math.pi * freq * (x / w) + phase) + drift * (x / w)) for x in range(w)])
        rs.append([h * sigma * (0.65 + 0.35 * math.sin(2 * math.pi * 0.7 * (x / w) + phase * 1.7)) for x in range(w)])
    light = (170, 224, 255)
    rows = []
    for y in range(h):
        ty = smoothstep(0.0, 1.0, (y + 0.5) / h)
        row = bytearray()
        for x in range(w):
            tx = (x + 0.5) / w
            c = [0.0, 0.0, 0.0]
            for i in range(3):
                top = corners[0][i] + (corners[1][i] - corners[0][i]) * tx
                bottom = corners[2][i] + (corners[3][i] - corners[2][i]) * tx
                c[i] = top + (bottom - top) * ty
            for gi, g in enumerate(glows):
                a = g[4] * gx[gi][x] * gy[gi][y]
                if a > 0.002:
                    for i in range(3):
                        c[i] += (g[0][i] - c[i]) * a
            for ri, r in enumerate(ribbons):
                d = y - rc[ri][x]
                s = rs[ri][x]
                # A crisp upper edge and a long soft fall below it, like a sheet of light.
                a = math.exp(-(d / 2.2) ** 2) if d < 0 else math.exp(-d / s)
                a *= r[5]
                if a > 0.002:
                    for i in range(3):
                        c[i] += (light[i] - c[i]) * a
            for cx, cy, rad, strength in discs:
                dist = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if dist < rad + 3:
                    a = strength * (1 - smoothstep(rad - 2.5, rad + 2.5, dist)) * (0.55 + 0.45 * dist / rad)
                    for i in range(3):
                        c[i] += (light[i] - c[i]) * a
            row.extend(min(255, max(0, int(v + 0.5))) for v in c)
        rows.append(bytes(row))
    return rows


HERO_MAIN = {
    "corners": [(22, 40, 104), (20, 76, 158), (30, 32, 80), (26, 46, 110)],
    "glows": [(BRAND_TEAL, 0.84, 0.10, 0.22, 0.42), (BRAND_BLUE, 0.10, 0.95, 0.30, 0.45),
              ((96, 78, 200), 0.52, 1.05, 0.20, 0.30)],
    "ribbons": [(0.70, 0.08, 0.55, 0.6, 0.16, 0.10, -0.16), (0.78, 0.06, 0.8, 2.4, 0.10, 0.08, -0.10),
                (0.62, 0.05, 0.4, 4.2, 0.22, 0.05, -0.22)],
    "discs": [(1110, 120, 150, 0.05), (1230, 330, 70, 0.06), (170, 130, 58, 0.045), (880, 560, 38, 0.05)],
}

HERO_UPGRADE = {
    "corners": [(24, 36, 96), (22, 62, 140), (30, 30, 76), (28, 40, 98)],
    "glows": [(BRAND_TEAL, 0.95, 0.02, 0.18, 0.35), (BRAND_BLUE, 0.02, 0.62, 0.22, 0.35),
              ((96, 78, 200), 0.70, 0.75, 0.20, 0.22)],
    "ribbons": [(0.66, 0.04, 0.5, 1.1, 0.10, 0.08, -0.06), (0.72, 0.03, 0.7, 3.0, 0.08, 0.07, -0.05)],
    "discs": [(1210, 150, 90, 0.05), (90, 620, 60, 0.04)],
}


def write_rgb_png(path, width, rows):
    raw = b"".join(b"\0" + r for r in rows)
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8, 2, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw, 6)) + png_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def convert_tool():
    # The distribution's binary, ahead of any wrapper earlier on PATH.
    for candidate in ("/usr/bin/convert", shutil.which("convert")):
        if candidate and os.path.exists(candidate):
            return candidate
    sys.exit("ImageMagick's convert is needed for the JPEG backgrounds (apt-get install imagemagick)")


def encode_jpeg(width, rows, out_path):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "hero.png")
        write_rgb_png(src, width, rows)
        subprocess.run([convert_tool(), src, "-strip", "-interlace", "none", "-sampling-factor", "4:2:0",
                        "-quality", str(JPEG_QUALITY), "-define", "jpeg:optimize-coding=true",
                        out_path], check=True)


# ---------------------------------------------------------------------------

def png_assets():
    """(name, width, height, renderer) of every PNG; a renderer gives the pixels."""
    out = [("installer_logo", 118, 106, logo), ("logo_text", 196, 79, word_mark),
           ("folder", 33, 32, folder_icon), ("info_icon", 33, 32, info_icon),
           ("error_icon_72", 144, 145, error_icon),
           ("link", 33, 32, link_icon)]
    # Every picture has at least twice the pixels of the rectangle it is drawn in, so
    # that no scale up to 2 enlarges it. The line pictures of the window's buttons
    # (minimise, close, Back, the pencil, Change folder, Install now) are shapes the
    # window draws itself at device pixels (src/ui/glyphs.cpp).
    triplets = [("exit_close", 40, 40, exit_close_icon)]
    for base, w, h, draw in triplets:
        for state, suffix in (("normal", ""), ("hover", "_hover"), ("click", "_click")):
            out.append((base + suffix, w, h, lambda draw=draw, state=state: draw(state)))
    return out


HEROES = [("installer_bg", 1320, 712, HERO_MAIN), ("installer_upgrade_image_bg", 1320, 880, HERO_UPGRADE)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--out", default=os.path.join(HERE, "..", "..", "resources", "images"))
    parser.add_argument("--only", help="render only the named picture")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, w, h, look in HEROES:
        if args.only and args.only != name:
            continue
        path = os.path.join(args.out, name + ".jpg")
        encode_jpeg(w, hero(w, h, look), path)
        print(f"{name}.jpg {w}x{h} {os.path.getsize(path)} bytes")
    for name, w, h, render in png_assets():
        if args.only and args.only != name:
            continue
        data = encode_png(w, h, render())
        with open(os.path.join(args.out, name + ".png"), "wb") as f:
            f.write(data)
        print(f"{name}.png {w}x{h} {len(data)} bytes")


if __name__ == "__main__":
    main()
