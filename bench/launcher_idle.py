"""The launcher at rest against the floor: what the program and every process it started cost while
nobody uses it, with its main window shown and then hidden.

The launcher starts on the demo home (a Kemro on file, so the model watch runs while the window is
shown) with a tray host of our own on the session bus, as on a desktop; the floor (the bare window of
launcher_start.py showing the same page from answers recorded from the launcher) beside it. Each is
left SETTLE_SECONDS to finish its start, then measured for SECONDS with its window shown; then its
window is closed as a desktop closes it (the launcher hides its main window, the floor its window)
and, after a few seconds, measured for SECONDS hidden. Runs are interleaved.

For each phase: the CPU time of the whole tree (every process it started, those that ended during the
phase too, through the process that reaped them), its context switches (each one a thread of it
woken, or put aside for another; what a thread that ended did after the last sample a second before,
and the switches of processes that ended, are not seen), both a minute, and the engine runs the
launcher started (the stand-in engine's own record of its runs).
Then both by process and thread name, launcher beside floor, so each remaining one can be told what
it is for. Prints figures only.

Run through bench/run.sh launcher_idle.py. QUIB_BENCH_SECONDS sets each phase (default 60),
QUIB_BENCH_RUNS the runs of each (default 2)."""

import collections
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

sys.path.insert(0, str(rig.REPO / "tests" / "e2e"))
from tray_client import Tray, start_watcher  # noqa: E402

SECONDS = float(os.environ.get("QUIB_BENCH_SECONDS", "60"))
RUNS = int(os.environ.get("QUIB_BENCH_RUNS", "2"))
SETTLE_SECONDS = 20
HIDE_SETTLE_SECONDS = 5
TITLE = "Kemro App Quib"
TICKS = os.sysconf("SC_CLK_TCK")


def reaped_cpu_seconds(pid):
    """CPU seconds of the children `pid` has reaped (and of theirs)."""
    fields = rig._stat_fields(pid)
    return (int(fields[13]) + int(fields[14])) / TICKS if fields else 0.0


def thread_counters(root):
    """{(pid, tid): (where, CPU seconds, context switches)} of every thread of the tree so far (CPU
    from schedstat, in nanoseconds, not the stat file's ticks: an idle program spends a few ticks a
    minute); `where` is the kind of its process and the thread's name: "main" for a process's first
    thread, "unnamed" for one that carries the program's own name, as a thread given no name does."""
    found = {}
    for pid in rig.descendants(root):
        kind = rig.kind_of(root, pid)
        try:
            tasks = sorted(map(int, os.listdir(f"/proc/{pid}/task")))
            program_name = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            continue
        for tid in tasks:
            try:
                name = pathlib.Path(f"/proc/{pid}/task/{tid}/comm").read_text().strip()
                ran = int(pathlib.Path(f"/proc/{pid}/task/{tid}/schedstat").read_text().split()[0])
                status = pathlib.Path(f"/proc/{pid}/task/{tid}/status").read_text()
            except (OSError, ValueError, IndexError):
                continue
            switches = sum(int(line.split()[1]) for line in status.splitlines() if "ctxt_switches:" in line)
            thread = "main" if tid == pid else "unnamed" if name == program_name else name
            found[(pid, tid)] = (f"{kind}: {thread}", ran / 1e9, switches)
    return found


def engine_runs(record):
    return record.read_text().splitlines() if record.exists() else []


class EngineWatch:
    """The engine processes that appear under `root`, from the process table looked at every 20 ms
    (a run lasts longer), beside the engine's own record: an engine without one is counted too."""

    def __init__(self, root):
        self.seen = set()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._look, args=(root,), daemon=True)
        self._thread.start()

    def _look(self, root):
        while not self._stop.wait(0.02):
            for pid in rig.children(root):
                if "quib.quib" in rig.command_line(pid):
                    self.seen.add(pid)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return len(self.seen)


def measure(root, record):
    """One phase: CPU ms and context switches a minute of the tree; both a minute by process kind
    and thread name; and the engine runs started. The CPU of a process that ended during the phase
    (an engine run) is counted once, through the process that reaped it."""
    first_runs = len(engine_runs(record))
    watch = EngineWatch(root)
    first = thread_counters(root)
    first_reaped = {pid: reaped_cpu_seconds(pid) for pid in rig.descendants(root)}
    last = dict(first)
    begun = time.monotonic()
    while time.monotonic() - begun < SECONDS:
        time.sleep(1)
        last.update(thread_counters(root))
    elapsed = time.monotonic() - begun
    seen = watch.stop()
    living = set(rig.descendants(root))
    reaped = sum(reaped_cpu_seconds(pid) - first_reaped[pid] for pid in living if pid in first_reaped)
    by_thread = collections.defaultdict(lambda: [0.0, 0])
    for key, (where, seconds, switches) in last.items():
        if key[0] not in living:
            continue
        _, seconds_before, switches_before = first.get(key, (where, 0.0, 0))
        by_thread[where][0] += seconds - seconds_before
        by_thread[where][1] += switches - switches_before
    by_thread["ended during the phase (engine runs)"][0] += reaped
    per_minute = 60 / elapsed
    return {"cpu": sum(seconds for seconds, _ in by_thread.values()) * 1000 * per_minute,
            "switches": sum(switches for _, switches in by_thread.values()) * per_minute,
            "by_thread": {where: (seconds * 1000 * per_minute, switches * per_minute)
                          for where, (seconds, switches) in by_thread.items()},
            "runs": engine_runs(record)[first_runs:], "seen": seen}


def one_program(command, env, record, tray_bus=None):
    # Closing hides the launcher's main window only while a tray host shows its icon: each launcher
    # gets a host of its own, which knows no icon of an earlier one.
    watcher = start_watcher(tray_bus) if tray_bus else None
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if tray_bus:
            Tray(tray_bus).wait_for_item(timeout=60)
        time.sleep(SETTLE_SECONDS)
        if process.poll() is not None:
            raise SystemExit(f"{command[0]} ended during its start")
        shown = measure(process.pid, record)
        if not rig.wait_for(lambda: rig.close_window(process.pid, TITLE), timeout=10, what="the window to close"):
            raise SystemExit("the window could not be closed")
        time.sleep(HIDE_SETTLE_SECONDS)
        if process.poll() is not None:
            raise SystemExit(f"{command[0]} ended when its window was closed")
        hidden = measure(process.pid, record)
        return shown, hidden
    finally:
        rig.end_family(process)
        if watcher:
            watcher.kill()
            watcher.wait()


def main():
    for binary in (rig.LAUNCHER, rig.FLOOR):
        if not binary.exists():
            sys.exit(f"{binary} is not built")
    work = pathlib.Path(tempfile.mkdtemp(prefix="quib-bench-idle-"))
    stand_ins = rig.StandIns(work)
    bus = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    results = {"launcher": [], "floor": []}
    try:
        program, template, answers_file = rig.launcher_and_floor(work, stand_ins)
        for run in range(RUNS):
            for name in results:
                home = work / f"home-{name}-{run}"
                shutil.copytree(template, home, symlinks=True)
                record = work / f"engine-runs-{name}-{run}.txt"
                env = rig.launcher_environment(home, QUIB_STANDIN_RUNS=record)
                if name == "launcher":
                    results[name].append(one_program([str(program)], env, record, tray_bus=bus))
                else:
                    results[name].append(one_program([str(rig.FLOOR), str(answers_file)], env, record))
    finally:
        stand_ins.close()
        shutil.rmtree(work, ignore_errors=True)
    report(results)


def report(results):
    print(f"launcher at rest on the demo home, {RUNS} runs of each, {SECONDS:.0f} s a phase after "
          f"{SETTLE_SECONDS} s of start (medians); load average {os.getloadavg()[0]:.1f}")
    print(f"  {'':40s} {'launcher':>10s} {'floor':>10s}  {'launcher vs floor':>22s}")
    for phase, label in ((0, "window shown"), (1, "window hidden")):
        for key, what, note in (("cpu", "CPU ms a minute", "   (target, hidden: x1.20 at most)" if phase else ""),
                                ("switches", "context switches a minute", "")):
            mine = statistics.median(run[phase][key] for run in results["launcher"])
            its = statistics.median(run[phase][key] for run in results["floor"])
            ratio = f"{mine - its:+.0f}, x{mine / its:.2f}" if its else f"{mine - its:+.0f}"
            print(f"  {label + ': ' + what:40s} {mine:10.0f} {its:10.0f}  {ratio:>22s}{note}")
        runs = [run[phase]["runs"] for run in results["launcher"]]
        verbs = collections.Counter(line.split()[0] if line.split() else "?" for phase_runs in runs for line in phase_runs)
        seen = [run[phase]["seen"] for run in results["launcher"]]
        print(f"  {label + ': engine runs started':40s} " + ", ".join(f"{len(r)}" for r in runs) +
              (f" ({', '.join(f'{verb} {count}' for verb, count in sorted(verbs.items()))})" if verbs else "") +
              f" by the engine's record, {', '.join(map(str, seen))} in the process table; the floor starts none")
    for phase, label in ((0, "shown"), (1, "hidden")):
        print(f"  by process and thread, window {label} (medians; CPU ms a minute, context switches a minute):")
        print(f"    {'':40s} {'launcher':>18s}   {'floor':>18s}")
        names = set()
        for name in results:
            for run in results[name]:
                names |= set(run[phase]["by_thread"])

        def median_of(name, where, index):
            return statistics.median(run[phase]["by_thread"].get(where, (0, 0))[index] for run in results[name])

        rows = sorted(((median_of("launcher", where, 1), median_of("floor", where, 1), where) for where in names),
                      reverse=True)
        for mine, its, where in rows:
            if mine >= 1 or its >= 1 or median_of("launcher", where, 0) >= 1 or median_of("floor", where, 0) >= 1:
                print(f"    {where:40s} {median_of('launcher', where, 0):7.0f} ms {mine:7.0f}   "
                      f"{median_of('floor', where, 0):7.0f} ms {its:7.0f}")


if __name__ == "__main__":
    rig.answer_help(__doc__)
    main()
