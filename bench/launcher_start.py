"""Start-up, memory and hand-off of the real launcher on the demo catalogue (the stand-in engine, site
and Kemro, a home laid out as the demo's), against the floor: a bare GTK window with one web view
showing the same main page with the same data, drawn as the launcher draws it, through a bridge of
its own that answers at once from answers recorded from this launcher at the start of the run; and the
same floor with all of WebKit's defaults, which shows what the launcher's view settings save.

Interleaved runs of all three (so a slow moment of the machine falls on each alike), each on a fresh
copy of the same home:
  - start to the main page's frame painted, and to the catalogue grid painted, from the paint report
    that QUIB_BENCH_PAINT turns on;
  - the memory of the program and of every process it started (its whole tree: WebKit's web and
    network processes, the launcher's model watch child, anything else) 10 s after its start, two
    ways: PSS summed over the tree, and the tree's unique pages, each physical page any of its
    processes maps counted once. PSS splits a shared page among every process that maps it, so it
    moves with whatever else runs (other WebKit programs above all); unique pages do not. Then where
    the launcher's extra over the floor goes, by kind of process;
  - then, with one launcher running as on a desktop, how long a second start takes to hand its link
    over and end (it loads GIO alone, never the windowed part; the floor has nothing to compare
    this with).
Prints each figure beside the floor's, with their ratio or difference; never fails on a figure.

Run through bench/run.sh (a network namespace of its own, a virtual display and a session bus), as
root: only root reads the frame numbers the unique pages are counted by.
QUIB_BENCH_RUNS sets the number of runs of each (default 7)."""

import collections
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import launcher_rig as rig

RUNS = int(os.environ.get("QUIB_BENCH_RUNS", "7"))
SETTLE_SECONDS = 10.0
# The catalogue grid counts as drawn once it holds its first tile.
GRID = "#catalog > *"
KIND_NAMES = {"ui": "UI process", "web": "web process", "network": "network process",
              "watch": "model watch child", "keeper": "run keeper",
              "other": "other"}


def one_start(command, env, begun_into):
    """Seconds from the start to the painted frame and to the drawn grid, and what the program's whole
    tree holds SETTLE_SECONDS after the start (rig.tree_memory)."""
    begun = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    begun_into.append(process)
    try:
        seen = {}
        while len(seen) < 2:
            line = process.stdout.readline()
            if not line:
                raise SystemExit(f"{pathlib.Path(command[0]).name} ended before it painted: "
                                 f"{process.stderr.read()[-2000:]}")
            parts = line.split()
            if len(parts) == 2 and parts[0] in ("painted", "drawn"):
                seen[parts[0]] = (int(parts[1]) - begun) / 1e9
        left = begun / 1e9 + SETTLE_SECONDS - time.monotonic()
        if left > 0:
            time.sleep(left)
        memory = rig.tree_memory(process.pid)
        names = rig.thread_names(process.pid)
        return seen["painted"], seen["drawn"], memory, names
    finally:
        rig.end_family(process)
        # Anything the program said on its error stream (the floor names commands it could not answer).
        said = process.stderr.read()
        if "unanswered" in said:
            print("  the floor was asked for what the recording does not hold: " +
                  ", ".join(line.split(" ", 1)[1] for line in said.splitlines() if line.startswith("unanswered")),
                  file=sys.stderr)


def hand_offs(work, program, template):
    """Seconds each of RUNS second starts takes from its start to its end, with one launcher running."""
    home = work / "hand-off-home"
    shutil.copytree(template, home, symlinks=True)
    first = subprocess.Popen([str(program)], env=rig.launcher_environment(home, QUIB_BENCH_PAINT=1),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if not first.stdout.readline().startswith("painted"):
            raise SystemExit("the first launcher never painted its page")
        time.sleep(2)
        times = []
        for n in range(RUNS):
            begun = time.monotonic()
            second = subprocess.Popen([str(program), "kemroquib://install/weather-desk"],
                                      env=rig.launcher_environment(home), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            # A plain wait: a wait with a time limit looks at the process at growing intervals and
            # would add up to 50 ms to what it measures.
            watchdog = threading.Timer(30, second.kill)
            watchdog.start()
            status = second.wait()
            ended = time.monotonic()
            watchdog.cancel()
            if status != 0:
                raise SystemExit(f"a second start ended with status {status}")
            times.append(ended - begun)
            time.sleep(0.5)
        if first.poll() is not None:
            raise SystemExit("the first launcher ended during the hand-offs")
        return times
    finally:
        rig.end_family(first)


def pss(run):
    return sum(run[2]["pss"].values())


def unique(run):
    return run[2]["unique"]


def median_run(runs, key):
    """The run whose figure `key` is the median (the lower of the two middle ones for an even count),
    so that its breakdown adds up to the median shown."""
    return sorted(runs, key=key)[(len(runs) - 1) // 2]


def main():
    for binary in (rig.LAUNCHER, rig.FLOOR):
        if not binary.exists():
            sys.exit(f"{binary} is not built")
    if not rig.frames_visible():
        sys.exit("the unique pages are counted by the frame numbers of /proc/PID/pagemap, which only root sees")
    work = pathlib.Path(tempfile.mkdtemp(prefix="quib-bench-start-"))
    stand_ins = rig.StandIns(work)
    started = []
    try:
        program, template, answers_file = rig.launcher_and_floor(work, stand_ins)

        commands = {
            "floor": [str(rig.FLOOR), str(answers_file)],
            "floor, WebKit defaults": [str(rig.FLOOR), str(answers_file), "--webkit-defaults"],
            "launcher": [str(program)],
        }
        results = {name: [] for name in commands}
        for run in range(RUNS):
            for name, command in commands.items():
                home = work / f"home-{len(started)}"
                shutil.copytree(template, home, symlinks=True)
                env = rig.launcher_environment(home, QUIB_BENCH_PAINT=1, QUIB_BENCH_DRAWN=GRID)
                results[name].append(one_start(command, env, started))
        times = hand_offs(work, program, template)
    finally:
        for process in started:
            if process.poll() is None:
                rig.end_family(process)
        stand_ins.close()
        shutil.rmtree(work, ignore_errors=True)
    report(results, times)


def report(results, times):
    launcher, floor, defaults = (results[name] for name in ("launcher", "floor", "floor, WebKit defaults"))

    def ms(runs, index):
        return statistics.median(run[index] for run in runs) * 1000

    def mib(runs, key):
        return key(median_run(runs, key)) / 1024

    def count(runs, part):
        return statistics.median(sum(len(v) if part == "processes" else v for v in run[2][part].values())
                                 for run in runs)

    print(f"launcher start on the demo catalogue, {RUNS} runs of each, interleaved (medians)")
    print(f"  {'':44s} {'launcher':>10s} {'floor':>10s}  {'launcher vs floor':>24s}   "
          f"{'floor, WebKit defaults':>22s}  {'launcher vs that':>22s}")

    def row(label, mine, its, theirs, unit, note=""):
        def against(other):
            if not unit:
                return f"{mine - other:+.0f}"
            return f"{mine - other:+.1f} {unit}, x{mine / other:.2f}" if other else f"{mine - other:+.1f} {unit}"
        shown = (lambda value: f"{value:.1f} {unit}") if unit else (lambda value: f"{value:.0f}")
        print(f"  {label:44s} {shown(mine):>10s} {shown(its):>10s}  {against(its):>24s}   "
              f"{shown(theirs):>22s}  {against(theirs):>22s}{note}")

    row("start to the main page's frame painted", ms(launcher, 0), ms(floor, 0), ms(defaults, 0), "ms",
        "   (target x1.10 at most)")
    row("start to the catalogue grid painted", ms(launcher, 1), ms(floor, 1), ms(defaults, 1), "ms",
        "   (target x1.10 at most; the launcher waits for the engine's answers, the floor's come at once)")
    print(f"  {SETTLE_SECONDS:.0f} s after start, the program and every process it started:")
    row("  PSS summed over them", mib(launcher, pss), mib(floor, pss), mib(defaults, pss), "MiB",
        "   (moves with whatever else shares their pages)")
    row("  unique pages: each page of theirs once", mib(launcher, unique), mib(floor, unique),
        mib(defaults, unique), "MiB", "   (target +10 MiB at most, the model watch's engine child aside)")
    row("  processes", count(launcher, "processes"), count(floor, "processes"), count(defaults, "processes"), "")
    row("  threads", count(launcher, "threads"), count(floor, "threads"), count(defaults, "threads"), "")
    print(f"  second start handing its link over: median {statistics.median(times) * 1000:.1f} ms, "
          f"min {min(times) * 1000:.1f}, max {max(times) * 1000:.1f} ({RUNS} runs; target under 60 ms); no floor: "
          f"the floor is a page alone, with no running copy to hand a link to")

    # Where the launcher's extra goes: each column is the run of median total, so its rows add up.
    by_pss = (median_run(launcher, pss)[2], median_run(floor, pss)[2])
    by_pages = (median_run(launcher, unique)[2], median_run(floor, unique)[2])
    print("  where the launcher's memory goes beside the floor's, by kind of process (MiB; the runs of median total):")
    print(f"  {'':28s} {'PSS: launcher':>14s} {'floor':>7s} {'difference':>10s}   "
          f"{'unique pages: launcher':>22s} {'floor':>7s} {'difference':>10s}")

    def breakdown(label, pss_pair, pages_pair, note=""):
        print(f"  {label:28s} {pss_pair[0] / 1024:14.1f} {pss_pair[1] / 1024:7.1f} "
              f"{(pss_pair[0] - pss_pair[1]) / 1024:+10.1f}   {pages_pair[0] / 1024:22.1f} "
              f"{pages_pair[1] / 1024:7.1f} {(pages_pair[0] - pages_pair[1]) / 1024:+10.1f}{note}")

    for kind in rig.KINDS:
        breakdown(KIND_NAMES[kind], [side["pss"][kind] for side in by_pss],
                  [side["alone"][kind] for side in by_pages], "   (target +5 MiB at most)" if kind == "ui" else "")
    print(f"  {'shared by several kinds':28s} {'':14s} {'':7s} {'':10s}   {by_pages[0]['shared'] / 1024:22.1f} "
          f"{by_pages[1]['shared'] / 1024:7.1f} {(by_pages[0]['shared'] - by_pages[1]['shared']) / 1024:+10.1f}")
    breakdown("the whole tree", [sum(side["pss"].values()) for side in by_pss], [side["unique"] for side in by_pages])
    others = collections.Counter(what for run in launcher for what in set(run[2]["processes"]["other"]))
    print("  (a kind's unique pages are those no process of another kind in the tree maps: what that kind alone"
          " adds to the tree; the launcher's \"other\" processes: " +
          (", ".join(f"{what} in {seen} of {RUNS} runs" for what, seen in sorted(others.items())) or "none") + ")")

    # The program's own process by kind of mapping, from the runs of median UI pages, so the next
    # change can see where its memory went: PSS, and the pages no other process of the tree maps.
    def ui_alone(run):
        return run[2]["alone"]["ui"]

    by_mapping = (median_run(launcher, ui_alone)[2]["ui_mappings"], median_run(floor, ui_alone)[2]["ui_mappings"])
    print("  the UI process by kind of mapping (MiB; the runs of median UI pages; a stack is anonymous memory"
          " above its guard page):")
    kinds = sorted(set(by_mapping[0]) | set(by_mapping[1]),
                   key=lambda kind: -max(side.get(kind, {}).get("pages", 0) for side in by_mapping))
    for kind in kinds:
        breakdown(kind, [side.get(kind, {}).get("pss", 0) for side in by_mapping],
                  [side.get(kind, {}).get("pages", 0) for side in by_mapping])
    breakdown("the UI process", [sum(figure["pss"] for figure in side.values()) for side in by_mapping],
              [sum(figure["pages"] for figure in side.values()) for side in by_mapping])
    if os.environ.get("QUIB_BENCH_THREADS"):
        for name in results:
            print(f"  {name} threads by name (last run): {json.dumps(results[name][-1][3], sort_keys=True)}")


if __name__ == "__main__":
    rig.answer_help(__doc__)
    main()
