#!/usr/bin/env python3
"""Draws the product icon and writes every icon file the build and the packages use.

The artwork is computed, not painted, so running this again gives byte-identical files:
    icons/<n>x<n>.png   n = 16, 24, 32, 48, 64, 128, 256 (RGBA, 8 bit)
    icons/icon.ico      six PNG-compressed images: 16, 24, 32, 48, 64, 256
    icons/icon.icns     PNG entries for 16, 32, 64, 128, 256
    icons/icon-32x32.rgba  the 32 x 32 window icon as raw RGBA rows (4,096 bytes)
Only the standard library is used.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

ICO_SIZES = (16, 24, 32, 48, 64, 256)
PNG_SIZES = (16, 24, 32, 48, 64, 128, 256)
ICNS_TYPES = ((16, b"icp4"), (32, b"icp5"), (64, b"icp6"), (128, b"ic07"), (256, b"ic08"))
SUPERSAMPLE = 4


def coverage_rounded_square(x, y, radius):
    """1 inside a rounded square spanning [0,1]^2, 0 outside."""
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return 1.0 if (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 else 0.0


def shade(x, y):
    """Colour of one sample: a deep-blue tile with a glowing ring and a lit centre dot."""
    if not coverage_rounded_square(x, y, 0.22):
        return (0.0, 0.0, 0.0, 0.0)
    # Background: vertical gradient from night blue to teal.
    r, g, b = 0.05 + 0.05 * y, 0.12 + 0.25 * y, 0.30 + 0.25 * y
    d = math.hypot(x - 0.5, y - 0.5)
    ring = math.exp(-((d - 0.28) / 0.06) ** 2)
    glow = math.exp(-(d / 0.16) ** 2)
    r = min(1.0, r + 0.95 * ring + 1.0 * glow)
    g = min(1.0, g + 0.85 * ring + 0.95 * glow)
    b = min(1.0, b + 0.40 * ring + 0.60 * glow)
    return (r, g, b, 1.0)


def render(size):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = shade((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if alpha > 0:
                colour = [round(255 * c / acc[3]) for c in acc[:3]]
            else:
                colour = [0, 0, 0]
            row += bytes(colour + [round(255 * alpha)])
        rows.append(bytes(row))
    return rows


def png_bytes(rows, size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + row for row in rows)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def ico_bytes(pngs):
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(header) + 16 * len(pngs)
    entries, blobs = b"", b""
    for size, data in pngs:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def icns_bytes(pngs):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in pngs)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "icons"
    out.mkdir(parents=True, exist_ok=True)
    rendered = {size: render(size) for size in PNG_SIZES}
    pngs = {size: png_bytes(rows, size) for size, rows in rendered.items()}
    for size, data in pngs.items():
        (out / f"{size}x{size}.png").write_bytes(data)
    (out / "icon.ico").write_bytes(ico_bytes([(s, pngs[s]) for s in ICO_SIZES]))
    (out / "icon.icns").write_bytes(icns_bytes([(kind, pngs[s]) for s, kind in ICNS_TYPES]))
    (out / "icon-32x32.rgba").write_bytes(b"".join(rendered[32]))


if __name__ == "__main__":
    main()
