#!/usr/bin/env python3
"""Draws the Velto Presenter icon and writes every icon file of this folder.

The icon: a blue rounded square holding a white slide with a play mark, and a
small notes card with three lines over its lower right corner (the speaker's
private notes). Everything is drawn from shapes described on a 128-unit grid and
rendered with supersampling, so each size is sharp on its own pixel grid.

Outputs (next to this script):
  128x128.png  128 x 128 RGBA PNG (desktop icon, written out by the program)
  32x32.png    32 x 32 RGBA PNG
  32x32.rgba   the same 32 x 32 image as raw RGBA bytes, rows from the top
               (the default window icon compiled into the program)
  icon.ico     PNG-compressed ICO with 16, 32, 48, 128 and 256 pixel images

Python 3 standard library only; the output is byte-for-byte reproducible.
"""

import math
import os
import struct
import sys
import zlib

GRID = 128.0  # shapes below are given in units of a 128 x 128 canvas

BLUE = (0x34, 0x68, 0xEF)
BLUE_LIGHT = (0x4A, 0x7C, 0xF5)  # top of the background's gentle gradient
BLUE_DARK = (0x2A, 0x58, 0xD8)  # bottom of it
WHITE = (0xFF, 0xFF, 0xFF)


def rounded_box(px, py, x0, y0, x1, y1, radius):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - radius, (y1 - y0) / 2.0 - radius
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def capsule(px, py, x0, x1, y, half_width):
    """Signed distance to a horizontal line with round caps."""
    cx = min(max(px, x0), x1)
    return math.hypot(px - cx, py - y) - half_width


def triangle(px, py, a, b, c):
    """True when the point lies inside the triangle a, b, c."""

    def side(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])

    d1 = side((px, py), a, b)
    d2 = side((px, py), b, c)
    d3 = side((px, py), c, a)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


# The scene, back to front.
BACKGROUND = (4.0, 4.0, 124.0, 124.0, 28.0)
SLIDE = (18.0, 26.0, 102.0, 82.0, 7.0)
PLAY = ((40.0, 40.0), (40.0, 68.0), (62.0, 54.0))
NOTES = (70.0, 62.0, 110.0, 106.0, 7.0)
NOTES_GAP = 4.5  # background-coloured ring that lifts the card off the slide
NOTE_LINES = ((78.0, 102.0, 75.0), (78.0, 102.0, 84.0), (78.0, 94.0, 93.0))
NOTE_LINE_HALF_WIDTH = 2.3


def background_colour(py):
    t = min(max((py - 4.0) / 120.0, 0.0), 1.0)
    if t < 0.5:
        a, b, u = BLUE_LIGHT, BLUE, t / 0.5
    else:
        a, b, u = BLUE, BLUE_DARK, (t - 0.5) / 0.5
    return tuple(a[i] + (b[i] - a[i]) * u for i in range(3))


def sample(px, py):
    """Colour (r, g, b) and alpha (0 or 1) of the scene at one point."""
    if rounded_box(px, py, *BACKGROUND) > 0:
        return (0.0, 0.0, 0.0), 0.0
    colour = background_colour(py)
    x0, y0, x1, y1, r = NOTES
    in_notes_ring = rounded_box(px, py, x0, y0, x1, y1, r) <= NOTES_GAP
    if rounded_box(px, py, *SLIDE) <= 0:
        colour = WHITE
        if triangle(px, py, *PLAY):
            colour = BLUE
    if in_notes_ring:
        colour = background_colour(py)
    if rounded_box(px, py, *NOTES) <= 0:
        colour = WHITE
        for lx0, lx1, ly in NOTE_LINES:
            if capsule(px, py, lx0, lx1, ly, NOTE_LINE_HALF_WIDTH) <= 0:
                colour = BLUE
    return colour, 1.0


def render(size, samples=5):
    """RGBA bytes of the icon at size x size pixels, rows from the top."""
    scale = GRID / size
    out = bytearray()
    offsets = [(i + 0.5) / samples for i in range(samples)]
    count = samples * samples
    for y in range(size):
        for x in range(size):
            r = g = b = a = 0.0
            for oy in offsets:
                for ox in offsets:
                    colour, alpha = sample((x + ox) * scale, (y + oy) * scale)
                    r += colour[0] * alpha
                    g += colour[1] * alpha
                    b += colour[2] * alpha
                    a += alpha
            if a == 0:
                out += b"\0\0\0\0"
                continue
            # Average with premultiplied alpha, then store straight alpha.
            out += bytes(
                (
                    round(r / a),
                    round(g / a),
                    round(b / a),
                    round(255 * a / count),
                )
            )
    return bytes(out)


def png(size, rgba):
    """An 8-bit RGBA PNG of the image."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\0" + rgba[row * stride : (row + 1) * stride] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def ico(images):
    """An ICO file holding the given (size, png bytes) images as PNG entries."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory = b""
    data = b""
    for size, body in images:
        dimension = 0 if size >= 256 else size
        directory += struct.pack(
            "<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(body), offset + len(data)
        )
        data += body
    return header + directory + data


def main():
    folder = os.path.dirname(os.path.abspath(__file__))
    cache = {}

    def image(size):
        if size not in cache:
            cache[size] = render(size)
        return cache[size]

    files = {
        "128x128.png": png(128, image(128)),
        "32x32.png": png(32, image(32)),
        "32x32.rgba": image(32),
        "icon.ico": ico([(s, png(s, image(s))) for s in (16, 32, 48, 128, 256)]),
    }
    assert len(files["32x32.rgba"]) == 32 * 32 * 4
    for name, body in files.items():
        with open(os.path.join(folder, name), "wb") as handle:
            handle.write(body)
        print(f"{name}: {len(body)} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
