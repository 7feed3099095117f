#!/usr/bin/env python3
"""Writes the key id in a minisign public-key file's comment with all sixteen hex digits.

    pad_key_id.py FILE

minisign leaves out the leading zeros of the id ("minisign public key 7D13031BA0C8644"), so one key in
sixteen would carry a shorter comment than the form the launcher's configuration holds. The comment is
untrusted and plays no part in checking signatures; the id written there is the one in the key line.
"""

import base64
import os
import re
import sys


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    if len(lines) != 3 or lines[2] != b"" or not re.fullmatch(rb"untrusted comment: minisign public key [0-9A-F]{1,16}", lines[0]):
        raise SystemExit(f"pad_key_id: {path} is not a minisign public key file")
    key = base64.b64decode(lines[1], validate=True)
    if len(key) != 42:
        raise SystemExit(f"pad_key_id: {path} does not hold a minisign key")
    key_id = int.from_bytes(key[2:10], "little")
    if int(lines[0].rsplit(b" ", 1)[1], 16) != key_id:
        raise SystemExit(f"pad_key_id: the comment of {path} names another key")
    lines[0] = b"untrusted comment: minisign public key %016X" % key_id
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"\n".join(lines))
    os.replace(tmp, path)


if __name__ == "__main__":
    main()
