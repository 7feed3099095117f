#!/usr/bin/env python3
"""Renders the product mark at build time into every picture the launcher carries or installs.

    render_art.py --rsvg rsvg-convert --svg quib-mark.svg [--ico out.ico] [--icns out.icns] SIZE=OUT ...

Each SIZE=OUT gives a square RGBA PNG of SIZE pixels. The optional bundle forms (.ico, .icns) carry
the PNGs rendered at 32, 128 and 256 pixels; they are only of use to installers on other systems.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import png_rgba  # noqa: E402


def render(rsvg, svg, size):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "mark.png")
        subprocess.run([rsvg, "-w", str(size), "-h", str(size), "-f", "png", "-o", out, svg], check=True)
        with open(out, "rb") as f:
            width, height, pixels = png_rgba.read_rgba(f.read())
    if (width, height) != (size, size):
        raise SystemExit(f"render_art: rsvg-convert gave {width}x{height}, wanted {size}x{size}")
    return png_rgba.write_rgba(width, height, pixels)


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def ico(pngs):
    # An icon directory whose entries are PNG images (size 0 in the directory means 256).
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries, bodies = b"", b""
    for size, data in pngs:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset + len(bodies))
        bodies += data
    return header + entries + bodies


def icns(pngs):
    kinds = {32: b"ic11", 128: b"ic07", 256: b"ic08"}
    body = b"".join(kinds[size] + struct.pack(">I", 8 + len(data)) + data for size, data in pngs)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rsvg", required=True)
    parser.add_argument("--svg", required=True)
    parser.add_argument("--ico")
    parser.add_argument("--icns")
    parser.add_argument("outputs", nargs="+", help="SIZE=PATH")
    args = parser.parse_args()

    cache = {}
    for item in args.outputs:
        size_text, _, path = item.partition("=")
        size = int(size_text)
        if size not in cache:
            cache[size] = render(args.rsvg, args.svg, size)
        write(path, cache[size])
    bundle = [(size, cache.get(size) or render(args.rsvg, args.svg, size)) for size in (32, 128, 256)]
    if args.ico:
        write(args.ico, ico(bundle))
    if args.icns:
        write(args.icns, icns(bundle))


if __name__ == "__main__":
    main()
