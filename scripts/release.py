#!/usr/bin/env python3
"""Makes a launcher release from a finished build: the program folder packed into an archive, its
minisign signature, and the update feed that offers it.

    release.py --build build/release --key ~/quib-release.key \\
               --base-url https://quib.kemroapp.com/launcher [--notes TEXT] [--out FOLDER]

Writes into --out (default: BUILD/release-feed):
    kemroapp-quib-launcher-VERSION-PLATFORM.tar.gz          every file of the program folder under
                                                            kemroapp-quib-launcher/
    kemroapp-quib-launcher-VERSION-PLATFORM.tar.gz.minisig  minisign's signature (its default form,
                                                            over the file's BLAKE2b hash); the trusted
                                                            comment carries version:VERSION
    latest.json                                             {version, notes, pub_date, platforms:
                                                            {PLATFORM: {url, signature}}}
Upload the three to the folder --base-url names; latest.json goes last, since launchers act on it.

The program folder is the program, its windowed part (the library beside it that holds GTK, WebKit and
the rest of the launcher), its icons/ and a runtime/ made afresh with the interpreter copied in: a
launcher refuses an archive with a link that leads out of it. Before anything is written, the
signature is checked against the public key this build carries (keys/test-update.pub in test and demo
builds, src/config/release-update.pub otherwise), so a release that every launcher would refuse is
never made. minisign asks for the key's password when it has one. No key is kept anywhere here.
"""

import argparse
import base64
import datetime
import gzip
import io
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "standins"))
import make_runtime  # noqa: E402

PROGRAM = "kemroapp-quib-launcher"
# The windowed part that the program loads from its own folder whenever it runs the launcher.
WINDOWED = "libkemroapp-quib-windowed.so"
TOP = "kemroapp-quib-launcher"


def fail(message):
    raise SystemExit(f"release: {message}")


def this_platform():
    machine = platform.machine()
    names = {"x86_64": "linux-x86_64", "aarch64": "linux-aarch64"}
    if machine not in names:
        fail(f"no release platform name for {machine}")
    return names[machine]


def build_setting(build, name):
    """The value of the CMake setting `name` in `build`, or None."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            match = re.search(rf"^{name}:[A-Z]+=(.*)$", f.read(), re.M)
    except OSError:
        return None
    return match.group(1) if match else None


def build_version(build, setting="QUIB_LAUNCHER_VERSION"):
    """The version `build` was made with: the version its launcher says it is."""
    version = build_setting(build, setting)
    if not version or not re.fullmatch(r"[0-9]+(\.[0-9]+)*", version):
        fail(f"{build} names no version; is it a finished build?")
    return version


def next_version_folder(build, program, out):
    """The next version that a test or demo build makes of its launcher, as a program folder in `out`: a
    copy of `program` (this build's program folder, as program_folder made it) with the windowed part
    built for that version. Gives the version."""
    version = build_version(build, "QUIB_NEXT_VERSION")
    windowed = os.path.join(build, "next-version", WINDOWED)
    if not os.path.isfile(windowed):
        fail(f"{windowed} is missing; only test and demo builds make the next version")
    shutil.copytree(program, out, symlinks=True)
    shutil.copy2(windowed, os.path.join(out, WINDOWED))
    return version


def carried_public_key(build):
    test_key = os.path.join(build, "keys", "test-update.pub")
    return test_key if os.path.exists(test_key) else os.path.join(REPO, "src", "config", "release-update.pub")


def program_folder(build, out):
    """The program folder of `build` in `out`: the program and its windowed part, icons/ and a runtime
    without links out."""
    for needed in (PROGRAM, WINDOWED, "icons", "runtime/runtime.json"):
        if not os.path.exists(os.path.join(build, needed)):
            fail(f"{os.path.join(build, needed)} is missing; is {build} a finished build?")
    os.makedirs(out)
    for name in (PROGRAM, WINDOWED):
        shutil.copy2(os.path.join(build, name), os.path.join(out, name))
    shutil.copytree(os.path.join(build, "icons"), os.path.join(out, "icons"), symlinks=True)
    with open(os.path.join(build, "runtime", "pyvenv.cfg"), encoding="utf-8") as f:
        home = re.search(r"^home\s*=\s*(.+)$", f.read(), re.M).group(1).strip()
    python = os.path.join(home, os.path.basename(os.path.realpath(os.path.join(build, "runtime", "bin", "python3.11"))))
    make_runtime.make(os.path.join(out, "runtime"), os.path.join(REPO, "standins", "quib"), python, copies=True)
    return out


def stays_inside(folder, link):
    target = os.readlink(link)
    if os.path.isabs(target):
        return False
    resolved = os.path.normpath(os.path.join(os.path.dirname(link), target))
    return resolved == folder or resolved.startswith(folder + os.sep)


def pack(folder, mtime=0, level=6):
    """The folder as a .tar.gz with every entry under kemroapp-quib-launcher/, in a fixed order, with
    no owner names; a link that leads out of the folder stops it. `level` is gzip's compression level:
    releases use 6; the stand-in site packs with a faster one, since it packs at every start."""
    folder = os.path.abspath(folder)
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        def add(path, name):
            info = tar.gettarinfo(path, arcname=name)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mtime = mtime
            if info.islnk():
                fail(f"{path} is a hard link; the archive holds files, folders and links only")
            if info.issym() and not stays_inside(folder, path):
                fail(f"{path} is a link that leads out of the program folder")
            if info.isfile():
                with open(path, "rb") as f:
                    tar.addfile(info, f)
            elif info.isdir() or info.issym():
                tar.addfile(info)
            else:
                fail(f"{path} is neither a file, a folder nor a link")

        add(folder, TOP)
        for dirpath, dirnames, filenames in os.walk(folder):
            dirnames.sort()
            for name in sorted(dirnames + filenames):
                path = os.path.join(dirpath, name)
                add(path, f"{TOP}/{os.path.relpath(path, folder)}")
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", mtime=mtime, compresslevel=level) as z:
        z.write(raw.getvalue())
    return out.getvalue()


def sign(archive, key, version, verify_with=None):
    """Signs `archive` (a file) with minisign; the signature file's text. The trusted comment names
    the version, which every launcher checks against the feed."""
    name = os.path.basename(archive)
    comment = f"timestamp:{int(datetime.datetime.now(datetime.timezone.utc).timestamp())}\tfile:{name}\tversion:{version}"
    signature = archive + ".minisig"
    subprocess.run(["minisign", "-S", "-s", key, "-m", archive, "-x", signature, "-t", comment], check=True)
    if verify_with:
        checked = subprocess.run(["minisign", "-V", "-q", "-p", verify_with, "-m", archive, "-x", signature],
                                 capture_output=True, text=True)
        if checked.returncode != 0:
            os.remove(signature)
            fail(f"the signature does not verify with {verify_with}, the key the build carries: "
                 "launchers would refuse this release. Sign with the matching secret key.")
    with open(signature, encoding="utf-8") as f:
        return f.read()


def feed(version, notes, url, signature_text, published):
    return {
        "version": version,
        "notes": notes,
        "pub_date": published.strftime("%Y-%m-%dT%H:%M:%SZ"),
        "platforms": {this_platform(): {"url": url, "signature": base64.b64encode(signature_text.encode()).decode()}},
    }


def release(build, key, base_url, notes=None, out=None):
    build = os.path.abspath(build)
    version = build_version(build)
    if not base_url.startswith("https://"):
        fail("--base-url must be an https address: launchers download only over https")
    out = os.path.abspath(out or os.path.join(build, "release-feed"))
    name = f"{PROGRAM}-{version}-{this_platform()}.tar.gz"
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="quib-release-") as tmp:
        data = pack(program_folder(build, os.path.join(tmp, TOP)))
    archive = os.path.join(out, name)
    with open(archive + ".tmp", "wb") as f:
        f.write(data)
    os.replace(archive + ".tmp", archive)
    signature = sign(archive, key, version, verify_with=carried_public_key(build))
    description = feed(version, notes, f"{base_url.rstrip('/')}/{name}", signature,
                       datetime.datetime.now(datetime.timezone.utc))
    with open(os.path.join(out, "latest.json.tmp"), "w", encoding="utf-8") as f:
        json.dump(description, f, indent=2)
        f.write("\n")
    os.replace(os.path.join(out, "latest.json.tmp"), os.path.join(out, "latest.json"))
    return out, name


def main(argv=None):
    parser = argparse.ArgumentParser(prog="release", description="Packs, signs and describes a launcher release.")
    parser.add_argument("--build", required=True, help="the finished build to release (build/release)")
    parser.add_argument("--key", required=True, help="the minisign secret key that signs releases")
    parser.add_argument("--base-url", required=True, help="the https folder the files will be served from")
    parser.add_argument("--notes", help="the release notes the launcher shows")
    parser.add_argument("--out", help="where to write the files (default: BUILD/release-feed)")
    args = parser.parse_args(argv)
    out, name = release(args.build, args.key, args.base_url, args.notes, args.out)
    print(f"release: {name}, its signature and latest.json are in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
