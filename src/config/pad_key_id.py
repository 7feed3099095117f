"""Rewrites the comment line of a minisign public key file with the key id in all sixteen hex digits.

minisign writes the id without its leading zeros, so one key in sixteen gets a shorter comment, while
the updater's setting is the whole file in a fixed length. The id is taken from the key line itself
(little-endian after the two signature-algorithm bytes), so the comment always names the key it
sits above."""

import base64
import sys


def main(path):
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    if len(lines) != 3 or lines[2] != b"":
        raise SystemExit(f"pad_key_id: {path} is not a two-line minisign public key file")
    key = base64.b64decode(lines[1], validate=True)
    if len(key) != 42 or key[:2] != b"Ed":
        raise SystemExit(f"pad_key_id: {path} does not hold an Ed25519 minisign key")
    key_id = int.from_bytes(key[2:10], "little")
    with open(path, "wb") as f:
        f.write(b"untrusted comment: minisign public key %016X\n" % key_id + lines[1] + b"\n")


if __name__ == "__main__":
    main(sys.argv[1])
