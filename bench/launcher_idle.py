"""The launcher at rest against the floor: what the program and every process it started cost while
nobody uses it, with its main window shown and then hidden.

The launcher starts on the demo home (a Kemro on file, so the model watch runs while the window is
shown) with a tray host of our own on the session bus, as on a desktop; the floor (the bare window of
launcher_start.py showing the same page from answers recorded from the launcher) beside it. Each is
left SETTLE_SECONDS to finish its start, then measured for SECONDS with its window shown; then its
window is closed as a desktop closes it (the launcher hides its main window, the floor its window)
and, after a few seconds, measured for SECONDS hidden. Runs are interleaved.

For each phase: the CPU time of the whole tree (every process it started, those that ended during the
phase too), its context switches (each one a thread of it woken, or put aside for another; threads
that ended between two samples a second apart lose what they did since the last one), both a
minute, and the engine runs the launcher started (the stand-in engine's own record of its runs).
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


def tree_cpu_seconds(root):
    """CPU seconds of the tree under `root`: each live process's own and that of the children it has
    reaped, so a run that came and went during a phase is counted by its parent."""
    total = 0
    for pid in rig.descendants(root):
        fields = rig._stat_fields(pid)
        if fields:
            total += sum(int(value) for value in fields[11:15])
    return total / TICKS


def thread_counters(root):
    """{(pid, tid): (where, CPU seconds, context switches)} of every thread of the tree so far; `where`
    is the kind of its process and the thread's name: "main" for a process's first thread, "unnamed"
    for one that carries the program's own name, as a thread given no name of its own does."""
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
                stat = pathlib.Path(f"/proc/{pid}/task/{tid}/stat").read_text().rsplit(")", 1)[1].split()
                status = pathlib.Path(f"/proc/{pid}/task/{tid}/status").read_text()
            except OSError:
                continue
            switches = sum(int(line.split()[1]) for line in status.splitlines() if "ctxt_switches:" in line)
            thread = "main" if tid == pid else "unnamed" if name == program_name else name
            found[(pid, tid)] = (f"{kind}: {thread}", (int(stat[11]) + int(stat[12])) / TICKS, switches)
    return found


def engine_runs(record):
    return record.read_text().splitlines() if record.exists() else []


def measure(root, record):
    """One phase: CPU ms and context switches a minute of the tree; both a minute by process kind
    and thread name; and the engine runs started."""
    first_runs = len(engine_runs(record))
    cpu_before = tree_cpu_seconds(root)
    first = thread_counters(root)
    last = dict(first)
    begun = time.monotonic()
    while time.monotonic() - begun < SECONDS:
        time.sleep(1)
        last.update(thread_counters(root))
    elapsed = time.monotonic() - begun
    cpu = tree_cpu_seconds(root) - cpu_before
    by_thread = collections.defaultdict(lambda: [0.0, 0])
    for key, (where, seconds, switches) in last.items():
        _, seconds_before, switches_before = first.get(key, (where, 0.0, 0))
        by_thread[where][0] += seconds - seconds_before
        by_thread[where][1] += switches - switches_before
    per_minute = 60 / elapsed
    # What the threads alive at the end do not account for: the engine runs and any other process or
    # thread that ended during the phase.
    by_thread["ended during the phase"][0] += max(0.0, cpu - sum(seconds for seconds, _ in by_thread.values()))
    return {"cpu": cpu * 1000 * per_minute,
            "switches": sum(switches for _, switches in by_thread.values()) * per_minute,
            "by_thread": {where: (seconds * 1000 * per_minute, switches * per_minute)
                          for where, (seconds, switches) in by_thread.items()},
            "runs": engine_runs(record)[first_runs:]}


def one_program(command, env, record, tray_bus=None):
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if tray_bus:
            # Closing hides the main window only while the tray shows the launcher's icon.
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


def main():
    for binary in (rig.LAUNCHER, rig.FLOOR):
        if not binary.exists():
            sys.exit(f"{binary} is not built")
    work = pathlib.Path(tempfile.mkdtemp(prefix="quib-bench-idle-"))
    stand_ins = rig.StandIns(work)
    bus = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    watcher = start_watcher(bus)
    results = {"launcher": [], "floor": []}
    try:
        program = rig.package(work / "package")
        template = work / "home"
        rig.demo_home(template, stand_ins.device_base)
        answers_file = work / "answers.json"
        record_home = work / "record-home"
        shutil.copytree(template, record_home, symlinks=True)
        rig.record_answers(work, program, record_home, answers_file)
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
        watcher.kill()
        watcher.wait()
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
        print(f"  {label + ': engine runs started':40s} " + ", ".join(f"{len(r)}" for r in runs) +
              (f" ({', '.join(f'{verb} {count}' for verb, count in sorted(verbs.items()))})" if verbs else "") +
              "; the floor starts none")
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
    main()
