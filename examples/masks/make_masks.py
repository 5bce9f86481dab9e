#!/usr/bin/env python3
"""Writes the example masks of the READMEs (strelo-sim's colour legend, one pixel per node):

duct.png      100 x 40: a duct with walls above and below, a velocity inlet (+x) on the left,
              a density outlet on the right and a constriction half way along.
obstacle.png  32 x 32: the cavity scenario at --resolution 30 (walls, the lid's row of +x inlet
              pixels on top) with a square wall block in the middle, for --edit-at.
disc.png      80 x 32: a channel (walls above and below, a +x inlet, an outlet) with a disc of
              radius 5.3 pixels about (20.4, 15.7) drawn anti-aliased: each pixel on its rim
              grey by the part of it the disc covers, which --walls interpolated reads as
              where the wall cuts each link.

Run from anywhere: python3 examples/masks/make_masks.py
"""
import os
import struct
import zlib

WHITE, BLACK, RED, BLUE = (255, 255, 255), (0, 0, 0), (255, 0, 0), (0, 0, 255)


def write_png(path, rows):
    """rows: the picture's rows from the top, each a list of (r, g, b)."""
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def duct():
    nx, ny = 100, 40
    rows = [[WHITE] * nx for _ in range(ny)]
    for x in range(nx):
        rows[0][x] = rows[ny - 1][x] = BLACK
    for row in range(1, ny - 1):
        rows[row][0] = BLUE
        rows[row][nx - 1] = RED
    # The constriction: 8 rows of wall from each side over x = 55 to 64.
    for x in range(55, 65):
        for k in range(1, 9):
            rows[k][x] = rows[ny - 1 - k][x] = BLACK
    return rows


def obstacle():
    n = 32
    rows = [[WHITE] * n for _ in range(n)]
    for k in range(n):
        rows[0][k] = rows[n - 1][k] = rows[k][0] = rows[k][n - 1] = BLACK
    for x in range(1, n - 1):
        rows[0][x] = BLUE  # the lid: the top row, moving +x
    for row in range(12, 20):
        for x in range(12, 20):
            rows[row][x] = BLACK
    return rows


def coverage(x, y, cx, cy, radius, samples=16):
    """The part of pixel (x, y) (node centre at (x, y), the cell one pixel across) inside the circle."""
    inside = 0
    for i in range(samples):
        for j in range(samples):
            px = x - 0.5 + (i + 0.5) / samples
            py = y - 0.5 + (j + 0.5) / samples
            inside += (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius
    return inside / (samples * samples)


def disc():
    nx, ny = 80, 32
    rows = [[WHITE] * nx for _ in range(ny)]
    for x in range(nx):
        rows[0][x] = rows[ny - 1][x] = BLACK
    for row in range(1, ny - 1):
        rows[row][0] = BLUE
        rows[row][nx - 1] = RED
    cx, cy, radius = 20.4, 15.7, 5.3  # node units, y up
    for y in range(1, ny - 1):
        for x in range(1, nx - 1):
            c = coverage(x, y, cx, cy, radius)
            if c == 0.0:
                continue
            grey = round(255 * (1.0 - c))
            if grey == 128:  # #808080 is the legend's outside colour: one level lighter
                grey = 129
            rows[ny - 1 - y][x] = (grey, grey, grey)
    return rows


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    write_png(os.path.join(here, "duct.png"), duct())
    write_png(os.path.join(here, "obstacle.png"), obstacle())
    write_png(os.path.join(here, "disc.png"), disc())
