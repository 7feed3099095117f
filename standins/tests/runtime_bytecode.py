"""Whether a runtime folder runs its engine from the bytecode it carries: every .py of the quib package
has a .pyc beside it that the runtime's own interpreter accepts for the source as it is now, and an
engine run made as the launcher makes it (PYTHONDONTWRITEBYTECODE) compiles none of the engine's modules.

    python3 runtime_bytecode.py RUNTIME     prints what is wrong, one line each; exit status 1 if anything

The build's tests run it on the build's runtime; the stand-ins' and the release tests import it.
"""

import os
import re
import subprocess
import sys
import tempfile

# Run by the runtime's interpreter, so the magic number and the source hash are its own. A checked-hash
# .pyc starts with the magic number, the flags 0b11 and the source's hash.
HEADERS = r"""
import importlib.util, os, quib
root = quib.__path__[0]
print("package", os.path.realpath(root))
for folder, folders, names in os.walk(root):
    folders[:] = sorted(f for f in folders if f != "__pycache__")
    for name in sorted(n for n in names if n.endswith(".py")):
        source = os.path.join(folder, name)
        cache = importlib.util.cache_from_source(source)
        with open(source, "rb") as f:
            wanted = importlib.util.MAGIC_NUMBER + (0b11).to_bytes(4, "little") + importlib.util.source_hash(f.read())
        try:
            with open(cache, "rb") as f:
                found = f.read(16)
        except OSError:
            print("missing", source)
            continue
        print("ok" if found == wanted else "stale", source)
"""

# What -v says for each module it reads: from a .pyc the path is quoted, from a source it is not.
CODE_FROM = re.compile(r"^# code object from '?(.+?)'?$")


def problems(runtime):
    """What keeps `runtime`'s engine from running from its bytecode, in words; empty when nothing."""
    python = os.path.join(os.path.abspath(runtime), "bin", "python3.11")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "QUIB_STANDIN_"))}
    env.update({"PYTHONDONTWRITEBYTECODE": "1", "PYTHONNOUSERSITE": "1"})
    headers = subprocess.run([python, "-c", HEADERS], capture_output=True, text=True, env=env, timeout=60)
    if headers.returncode != 0:
        return [f"the runtime's interpreter could not look at its bytecode: {headers.stderr.strip()}"]
    found = []
    package = None
    for line in headers.stdout.splitlines():
        state, path = line.split(" ", 1)
        if state == "package":
            package = path
        elif state != "ok":
            found.append(f"{state} bytecode for {path}")
    if package is None:
        return ["the runtime's interpreter named no quib package"]

    # One engine run the way the launcher runs it, telling which module it read from where.
    with tempfile.TemporaryDirectory(prefix="quib-bytecode-home-") as home:
        run = subprocess.run([python, "-v", "-m", "quib.quib", "--no-update-check", "status", "--json"],
                             capture_output=True, text=True, env={**env, "HOME": home, "USERPROFILE": home},
                             cwd=home, timeout=60)
    if run.returncode != 0:
        return found + [f"the engine run failed ({run.returncode}): {run.stderr[-2000:]}"]
    read = [os.path.realpath(m.group(1)) for m in map(CODE_FROM.match, run.stderr.splitlines()) if m]
    engine = [path for path in read if path.startswith(package + os.sep)]
    found += [f"the engine run compiled {path}" for path in engine if not path.endswith(".pyc")]
    main = os.path.join(package, "__pycache__", "quib.cpython-311.pyc")
    if main not in engine:
        found.append(f"the engine run did not read {main}")
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = problems(argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
