#!/usr/bin/env python3
"""Writes the C++ source that carries the launcher's compiled-in assets.

    gen_assets.py --out assets_data.cpp --pubkey update.pub --icon 32x32.png KEY=PATH ...

Every KEY=PATH becomes one entry of the asset table, in the order given; the file's bytes are
pulled into the program by the assembler's .incbin, so they arrive byte for byte. Beside the table
it writes the script hash sources of /about.js and /app.js (the page policy allows exactly those
scripts), the update-signature public key as the updater reads it (base64 of the minisign public-key
file), and the default window icon as straight RGBA pixels.
"""

import argparse
import base64
import hashlib
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import png_rgba  # noqa: E402

HASHED_SCRIPTS = ("/about.js", "/app.js")   # in the order the page policy lists them


def fail(message):
    raise SystemExit(f"gen_assets: {message}")


def hash_source(data):
    return "'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode("ascii") + "'"


def checked_public_key(path):
    with open(path, "rb") as f:
        text = f.read()
    lines = text.split(b"\n")
    if len(lines) != 3 or lines[2] != b"":
        fail(f"{path} is not a two-line minisign public key file")
    if not re.fullmatch(rb"untrusted comment: minisign public key [0-9A-F]{16}", lines[0]):
        fail(f"{path} has no minisign key comment")
    try:
        key = base64.b64decode(lines[1], validate=True)
    except ValueError:
        fail(f"{path} has a key line that is not base64")
    if len(key) != 42 or key[:2] != b"Ed":
        fail(f"{path} does not hold an Ed25519 minisign key")
    return base64.b64encode(text).decode("ascii")


def asm_path(path):
    return path.replace("\\", "\\\\").replace('"', '\\"')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--pubkey", required=True)
    parser.add_argument("--icon", required=True)
    parser.add_argument("assets", nargs="+", help="KEY=PATH")
    args = parser.parse_args()

    entries = []
    for item in args.assets:
        key, sep, path = item.partition("=")
        if not sep or not key.startswith("/") or any(c in key for c in '"\\\n'):
            fail(f"bad asset entry {item!r}")
        if any(key == k for k, _ in entries):
            fail(f"asset key {key} given twice")
        entries.append((key, os.path.abspath(path)))

    hashes = []
    for wanted in HASHED_SCRIPTS:
        paths = [p for k, p in entries if k == wanted]
        if not paths:
            fail(f"no asset {wanted} to hash")
        with open(paths[0], "rb") as f:
            hashes.append(hash_source(f.read()))

    pubkey = checked_public_key(args.pubkey)

    with open(args.icon, "rb") as f:
        width, height, pixels = png_rgba.read_rgba(f.read())

    out = []
    out.append("// Made by src/config/gen_assets.py at build time; changes here are lost.")
    out.append('#include "config/assets.hpp"')
    out.append("")
    out.append("#include <array>")
    out.append("#include <cstdint>")
    out.append("")
    out.append("// The files' bytes, pulled in whole by the assembler; each is followed by its length.")
    out.append("asm(R\"QUIB(")
    out.append('    .pushsection .rodata.quib_assets,"a"')
    for i, (_, path) in enumerate(entries):
        out.append("    .balign 16")
        out.append(f"    .globl quib_asset_{i}_data")
        out.append(f"    .hidden quib_asset_{i}_data")
        out.append(f"quib_asset_{i}_data:")
        out.append(f'    .incbin "{asm_path(path)}"')
        out.append(f"quib_asset_{i}_end:")
        out.append("    .balign 8")
        out.append(f"    .globl quib_asset_{i}_size")
        out.append(f"    .hidden quib_asset_{i}_size")
        out.append(f"quib_asset_{i}_size:")
        out.append(f"    .quad quib_asset_{i}_end - quib_asset_{i}_data")
    out.append("    .popsection")
    out.append(")QUIB\");")
    out.append("")
    out.append('extern "C" {')
    for i in range(len(entries)):
        out.append(f"extern const std::byte quib_asset_{i}_data[];")
        out.append(f"extern const std::uint64_t quib_asset_{i}_size;")
    out.append("}")
    out.append("")
    out.append("namespace quib::config {")
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("std::span<const platform::EmbeddedAsset> embedded_entries() {")
    out.append(f"    static const std::array<platform::EmbeddedAsset, {len(entries)}> entries{{{{")
    for i, (key, _) in enumerate(entries):
        out.append(f'        {{"{key}", {{quib_asset_{i}_data, static_cast<std::size_t>(quib_asset_{i}_size)}}}},')
    out.append("    }};")
    out.append("    return entries;")
    out.append("}")
    out.append("")
    out.append(f"constexpr std::array<std::uint8_t, {len(pixels)}> icon_pixels{{")
    for start in range(0, len(pixels), 24):
        out.append("    " + ", ".join(str(b) for b in pixels[start:start + 24]) + ",")
    out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("platform::AssetTable asset_table() {")
    out.append("    return platform::AssetTable{")
    out.append("        .entries = embedded_entries(),")
    out.append("        .global_script_hashes = {" + ", ".join(f'"{h}"' for h in hashes) + "},")
    out.append("    };")
    out.append("}")
    out.append("")
    out.append("std::string_view update_public_key() {")
    out.append(f'    return "{pubkey}";')
    out.append("}")
    out.append("")
    out.append("platform::RgbaImage default_window_icon() {")
    out.append(f"    return platform::RgbaImage{{.width = {width}, .height = {height},")
    out.append("                                .pixels = {icon_pixels.begin(), icon_pixels.end()}};")
    out.append("}")
    out.append("")
    out.append("}  // namespace quib::config")

    text = "\n".join(out) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
