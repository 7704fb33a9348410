#!/usr/bin/env python3
"""Draws the window's own icons as PNG files (standard library only).

Run once after changing a design; the PNG files are committed beside this
script, so building needs no image tools.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, size, pixel):
    """pixel(x, y) -> (r, g, b, a) in 0..1, sampled 4 times per pixel."""
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in (0.25, 0.75):
                for sx in (0.25, 0.75):
                    r, g, b, a = pixel((x + sx) / size, (y + sy) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / 4
            if a > 0:
                rgb = [min(255, int(255 * c / acc[3] + 0.5)) for c in acc[:3]]
            else:
                rgb = [0, 0, 0]
            rows.extend(bytes(rgb + [int(255 * a + 0.5)]))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        out.write(chunk(b"IEND", b""))


def rounded_box(x, y, x0, y0, x1, y1, radius):
    cx = min(max(x, x0 + radius), x1 - radius)
    cy = min(max(y, y0 + radius), y1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def mix(c0, c1, t):
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


NAVY = (7 / 255, 38 / 255, 59 / 255)
BLUE = (53 / 255, 141 / 255, 222 / 255)
WHITE = (0.92, 0.92, 0.92)
AMBER = (0.98, 0.70, 0.18)
GREEN = (0.35, 0.85, 0.45)


def app_icon(x, y):
    """A fibre loop: a blue disc with a light ring and a bright core."""
    d = math.hypot(x - 0.5, y - 0.5)
    if d > 0.47:
        return (0, 0, 0, 0)
    if 0.30 < d < 0.37:
        return WHITE + (1,)
    if d < 0.12:
        return AMBER + (1,)
    return mix(BLUE, NAVY, d / 0.47) + (1,)


def chassis(card_colours):
    """A board in a rack: a dark case, cards as coloured strips with a LED."""

    def pixel(x, y):
        if not rounded_box(x, y, 0.06, 0.16, 0.94, 0.84, 0.06):
            return (0, 0, 0, 0)
        if not rounded_box(x, y, 0.10, 0.20, 0.90, 0.80, 0.04):
            return WHITE + (1,)
        slots = len(card_colours)
        height = 0.60 / slots
        for i, colour in enumerate(card_colours):
            top = 0.20 + i * height
            if top + 0.03 < y < top + height - 0.03 and 0.16 < x < 0.84:
                if math.hypot(x - 0.76, y - (top + height / 2)) < height * 0.18:
                    return GREEN + (1,)
                return colour + (1,)
        return NAVY + (1,)

    return pixel


if __name__ == "__main__":
    write_png(os.path.join(HERE, "tavik-diagnostics.png"), 128, app_icon)
    write_png(os.path.join(HERE, "507-KTE.png"), 96, chassis([BLUE, AMBER, BLUE, BLUE]))
    write_png(os.path.join(HERE, "517-QLM.png"), 96, chassis([AMBER, AMBER]))
