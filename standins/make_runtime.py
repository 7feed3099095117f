"""Makes the launcher's runtime folder for development: a virtual environment of Debian's Python 3.11
with the stand-in quib package in it, compiled to bytecode by that interpreter, and runtime.json
describing it.

Used by the build (standins/CMakeLists.txt). Works offline: the venv is made without pip, and the
package is copied into its site-packages rather than installed from an index.
"""

import argparse
import json
import os
import platform
import re
import shutil
import subprocess
import sys


def python_version(python):
    out = subprocess.run([python, "-c", "import platform; print(platform.python_version())"],
                         check=True, capture_output=True, text=True)
    return out.stdout.strip()


def engine_version(package):
    with open(os.path.join(package, "__init__.py"), encoding="utf-8") as f:
        match = re.search(r'__version__\s*=\s*"([^"]+)"', f.read())
    return match.group(1) if match else "unknown"


def tally(folder):
    files = size = 0
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            files += 1
            size += os.lstat(os.path.join(dirpath, name)).st_size
    return files, size


def compile_package(out, short, folder):
    """Compiles `folder` for the runtime's own interpreter, so that no engine run compiles anything
    (the launcher runs the engine with PYTHONDONTWRITEBYTECODE, which reads bytecode but never writes
    it, so bytecode missing here would be made again in memory at every run).

    Checked hashes rather than timestamps: a release archive carries no modification times (release.py
    packs every entry with one fixed time) and the launcher's unpacker gives each file the time it was
    written, so a timestamp .pyc would be stale in every updated install; a checked one stays valid
    wherever the folder is copied or unpacked, and becomes stale only when a source really changes.
    -I: no PYTHON* variable of the build's environment (PYTHONOPTIMIZE would make .opt-1.pyc files the
    engine never reads) and no user site."""
    subprocess.run([os.path.join(out, "bin", f"python{short}"), "-I", "-m", "compileall", "-q",
                    "--invalidation-mode", "checked-hash", folder], check=True)


def make(out, package, python, copies=False):
    """With `copies` the interpreter is copied in instead of linked to, so that the folder holds no
    link that leads out of it (a release archive may hold none)."""
    out = os.path.abspath(out)
    shutil.rmtree(out, ignore_errors=True)
    # --without-pip: nothing to download, and the stand-in needs only the standard library.
    subprocess.run([python, "-m", "venv", "--without-pip", *(["--copies"] if copies else []), out], check=True)
    version = python_version(python)
    if copies:
        # One copy of the interpreter is enough; its other names link to it, inside the folder.
        short_name = "python" + ".".join(version.split(".")[:2])
        for name in ("python", "python3"):
            path = os.path.join(out, "bin", name)
            if name != short_name and os.path.isfile(path):
                os.remove(path)
                os.symlink(short_name, path)
    short = ".".join(version.split(".")[:2])
    site = os.path.join(out, "lib", f"python{short}", "site-packages")
    shutil.copytree(package, os.path.join(site, "quib"),
                    ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
    compile_package(out, short, os.path.join(site, "quib"))
    files, size = tally(out)
    stamp = {
        "target": f"{platform.machine()}-unknown-linux-gnu",
        "python": version,
        "quib": engine_version(package),
        "quibFrom": "stand-in (standins/quib)",
        "files": files,
        "bytes": size,
    }
    with open(os.path.join(out, "runtime.json"), "w", encoding="utf-8") as f:
        json.dump(stamp, f, indent=2)
        f.write("\n")
    return stamp


def main(argv=None):
    parser = argparse.ArgumentParser(description="Make the runtime folder: a venv with the stand-in quib in it.")
    parser.add_argument("--out", required=True, help="the runtime folder to (re)make")
    parser.add_argument("--package", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "quib"),
                        help="the quib package folder to put in it")
    parser.add_argument("--python", default="/usr/bin/python3.11",
                        help="the interpreter to base it on (an absolute path, never a shim on PATH)")
    parser.add_argument("--copies", action="store_true",
                        help="copy the interpreter in rather than link to it (a folder that leads nowhere outside)")
    args = parser.parse_args(argv)
    stamp = make(args.out, args.package, args.python, copies=args.copies)
    print(f"runtime: Python {stamp['python']} with quib {stamp['quib']} in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
