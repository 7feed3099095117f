#!/usr/bin/env python3
"""Prints which folders of src/ include which, and flags every include that does not go downward.

    include_graph.py [--root REPO]

Each folder of src/ is a library, and a folder may only reach folders below it: the shared pieces at
the bottom (in the order below, each above the ones before it), the subsystems in the middle (side by
side, so none may reach another) and the start-up on top. A subsystem that must reach a sibling or a
folder above it goes through a hook in src/core instead. The same rule is checked on the DEPS of
every quib_module line in CMakeLists.txt, which says the link graph once.

Prints one line per pair of folders, "from -> to  N" (N includes), then every include and every
DEPS entry that breaks the rule, and exits with 1 when there is any.
"""

import argparse
import collections
import pathlib
import re
import sys

# Lowest first. Folders in one tuple stand side by side.
LAYERS = [
    ("support",),
    ("trouble",),
    ("engine",),
    ("platform",),
    ("config",),
    ("core",),
    ("catalog", "apps", "about", "models", "tray", "social", "deeplink", "update"),
    # The start-up with the command table, and the program's entry, which hands a second start over
    # with GIO alone (it reaches only platform's header-only GIO pieces) or opens the windowed part.
    ("launcher", "entry"),
]
RANK = {folder: rank for rank, layer in enumerate(LAYERS) for folder in layer}
# src/main.cpp and src/windowed.cpp sit above everything.
TOP = len(LAYERS)

# Includes that take only headers standing on their own, with no library behind them: the entry
# uses platform's GIO-only pieces and must not link platform, which brings GTK and WebKit; and the run
# keeper's header-only pieces of support, without the rest of support (the HTTP client among it).
HEADERS_ONLY = {("entry", "platform"), ("entry", "support")}

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".in"}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)
MODULE = re.compile(r"^[ \t]*quib_module\(\s*(\w+)\s+DEPS\s+([^)]*)\)", re.MULTILINE)


def folder_of(src: pathlib.Path, file: pathlib.Path) -> str:
    parts = file.relative_to(src).parts
    return parts[0] if len(parts) > 1 else "(src)"


def rank_of(folder: str) -> int | None:
    if folder == "(src)":
        return TOP
    return RANK.get(folder)


def goes_down(source: str, target: str) -> bool:
    """Whether `source` may reach `target`: its own folder, or one on a lower layer."""
    if source == target:
        return True
    low, high = rank_of(target), rank_of(source)
    return low is not None and high is not None and low < high


def include_edges(src: pathlib.Path):
    """Yields (source folder, target folder, file, line number, included path) for every include of
    a file under a folder of src/."""
    for file in sorted(src.rglob("*")):
        if not file.is_file() or file.suffix not in SOURCE_SUFFIXES:
            continue
        text = file.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            included = match.group(1)
            target = included.split("/", 1)[0] if "/" in included else None
            if target is None or not (src / target).is_dir():
                continue   # a header beside the file, or one from outside src/
            line = text.count("\n", 0, match.start()) + 1
            yield folder_of(src, file), target, file, line, included


def module_deps(cmake: pathlib.Path):
    """Yields (folder, library folder) for every quib_<folder> named in a quib_module's DEPS."""
    for match in MODULE.finditer(cmake.read_text(encoding="utf-8")):
        for dep in match.group(2).split():
            if dep.startswith("quib_"):
                yield match.group(1), dep.removeprefix("quib_")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent)
    args = parser.parse_args()
    src = args.root / "src"

    counts = collections.Counter()
    wrong = []
    for source, target, file, line, included in include_edges(src):
        if source == target:
            continue
        counts[(source, target)] += 1
        if not goes_down(source, target):
            wrong.append(f"{file.relative_to(args.root)}:{line}: {source} -> {target} ({included})")

    def order(pair):
        source, target = pair
        return (-(rank_of(source) or 0), source, -(rank_of(target) or 0), target)

    for pair in sorted(counts, key=order):
        mark = "" if goes_down(*pair) else "   <- not downward"
        print(f"{pair[0]:>9} -> {pair[1]:<9} {counts[pair]:3}{mark}")

    cmake = args.root / "CMakeLists.txt"
    wrong_deps = []
    if cmake.exists():
        deps = list(module_deps(cmake))
        wrong_deps = [f"CMakeLists.txt: quib_module({name}) DEPS quib_{dep}"
                      for name, dep in deps if not goes_down(name, dep)]
        # A module's DEPS name exactly the modules its files include: links are private, so the
        # DEPS lines are the graph.
        listed = collections.defaultdict(set)
        for name, dep in deps:
            listed[name].add(dep)
        included = collections.defaultdict(set)
        for source, target in counts:
            if (source, target) not in HEADERS_ONLY:
                included[source].add(target)
        for name in sorted(listed.keys() | (included.keys() - {"(src)"})):
            for dep in sorted(included[name] - listed[name]):
                wrong_deps.append(f"CMakeLists.txt: quib_module({name}) includes {dep} without DEPS quib_{dep}")
            for dep in sorted(listed[name] - included[name]):
                wrong_deps.append(f"CMakeLists.txt: quib_module({name}) DEPS quib_{dep}, which it never includes")

    print()
    if not wrong and not wrong_deps:
        print("every include and every module's DEPS go downward, and each DEPS names what its module includes")
        return 0
    print(f"{len(wrong)} include(s) not downward and {len(wrong_deps)} DEPS entr{'y' if len(wrong_deps) == 1 else 'ies'} wrong:")
    for entry in wrong + wrong_deps:
        print("  " + entry)
    return 1


if __name__ == "__main__":
    sys.exit(main())
