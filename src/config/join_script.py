#!/usr/bin/env python3
"""Joins the parts of one page script into the file the asset table serves.

    join_script.py --out app.js PART ...

The parts are written one after the other, byte for byte, in the order given: a page is one script
(the page policy allows it by the hash of the whole), while its source is kept in one file for each
of its concerns. Each part must end with a line break, so no part's last line runs into the next
part's first.
"""

import argparse
import os
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("parts", nargs="+")
    args = parser.parse_args()

    joined = bytearray()
    for part in args.parts:
        with open(part, "rb") as f:
            data = f.read()
        if not data.endswith(b"\n"):
            raise SystemExit(f"join_script: {part} does not end with a line break")
        joined += data

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    temporary = args.out + ".tmp"
    with open(temporary, "wb") as f:
        f.write(joined)
    os.replace(temporary, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
