#!/usr/bin/env python3
"""Every script of the repository answers -h and --help with its usage and does nothing else.

The scripts are the programs in scripts/, bench/, standins/, fuzz/ and .ci/: each executable file, each
Python file that runs as a program, and the stand-in engine (python -m quib.quib). Each is run with
-h and with --help, with a fresh home folder and, first on PATH, stand-ins for every tool a build, an
installation or a test run calls, which write down that they were called. Each must end with status
0, print its usage (a shell script the comment at its top, a Python program its argparse usage or its
description) and nothing on its error stream, call none of those tools and leave the home empty.

    script_help_test.py --root REPOSITORY
"""

import argparse
import ast
import os
import pathlib
import subprocess
import sys
import tempfile

FOLDERS = ("scripts", "bench", "standins", "fuzz", ".ci")
# What a build, an installation or a test run calls; a script asked for help calls none of them.
TOOLS = ("cmake", "ninja", "make", "npm", "node", "apt-get", "dpkg-query", "sudo", "clang++-14", "g++", "minisign",
         "xvfb-run", "Xvfb", "unshare", "dbus-run-session", "WebKitWebDriver", "ctest")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
# A hang is a failure, not a wait.
LIMIT_SECONDS = 60


def runs_as_program(path):
    return path.suffix == ".py" and 'if __name__ == "__main__":' in path.read_text(encoding="utf-8")


def scripts(root):
    """(name, command, working folder, what its usage starts with) for every script."""
    found = []
    for folder in FOLDERS:
        for path in sorted((root / folder).glob("*")):
            if not path.is_file():
                continue
            name = str(path.relative_to(root))
            if path.suffix == ".py":
                if runs_as_program(path):
                    found.append((name, [PYTHON, str(path)], root, python_usage(path)))
            elif os.access(path, os.X_OK):
                found.append((name, [str(path)], root, shell_usage(path)))
    engine = root / "standins" / "quib" / "quib.py"
    found.append(("standins/quib (python -m quib.quib)", [PYTHON, "-m", "quib.quib"], root / "standins",
                  ("usage: quib",)))
    assert engine.exists(), engine
    return found


def shell_usage(path):
    """The first line of the comment at the top of a shell script."""
    lines = path.read_text(encoding="utf-8").splitlines()
    assert len(lines) > 1 and lines[1].startswith("# "), f"{path} has no comment at its top"
    return (lines[1][2:],)


def python_usage(path):
    """What a Python program's help begins with: argparse's usage line, or the first line of its
    description."""
    description = ast.get_docstring(ast.parse(path.read_text(encoding="utf-8"))) or ""
    return ("usage: ", description.strip().splitlines()[0] if description.strip() else "usage: ")


def stand_in_tools(folder, record):
    folder.mkdir()
    for tool in TOOLS:
        stub = folder / tool
        stub.write_text(f'#!/bin/sh\necho "{tool} $*" >> "{record}"\nexit 3\n')
        stub.chmod(0o755)


def check(name, command, cwd, usage, work):
    problems = []
    for asked in ("-h", "--help"):
        home = pathlib.Path(tempfile.mkdtemp(prefix="home-", dir=work))
        record = work / "called.txt"
        record.unlink(missing_ok=True)
        env = dict(os.environ, HOME=str(home), PATH=f"{work / 'bin'}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                   QUIB_BUILD_DIR=str(work / "no-build"), QUIB_DEMO_BUILD=str(work / "no-build"))
        try:
            ran = subprocess.run([*command, asked], cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                 text=True, timeout=LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            problems.append(f"{name} {asked}: still running after {LIMIT_SECONDS} s")
            continue
        said = ran.stdout.strip()
        if ran.returncode != 0:
            problems.append(f"{name} {asked}: exit status {ran.returncode}")
        if not any(said.startswith(start) for start in usage):
            problems.append(f"{name} {asked}: printed {said[:120]!r}, not its usage (starting {usage[-1]!r})")
        if ran.stderr.strip():
            problems.append(f"{name} {asked}: said on its error stream {ran.stderr.strip()[:200]!r}")
        if record.exists():
            calls = record.read_text().splitlines()
            problems.append(f"{name} {asked}: called {calls[0]!r}" + (f" and {len(calls) - 1} more" if len(calls) > 1 else ""))
        if any(home.iterdir()):
            problems.append(f"{name} {asked}: wrote {sorted(p.name for p in home.iterdir())} into the home folder")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the repository")
    root = pathlib.Path(parser.parse_args().root).resolve()
    problems = []
    with tempfile.TemporaryDirectory(prefix="quib-script-help-") as folder:
        work = pathlib.Path(folder)
        stand_in_tools(work / "bin", work / "called.txt")
        checked = scripts(root)
        for name, command, cwd, usage in checked:
            problems += check(name, command, cwd, usage, work)
    print(f"{len(checked)} scripts asked for their usage: {', '.join(name for name, *_ in checked)}")
    for problem in problems:
        print(f"FAILED {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
