"""What one run of the stand-in engine costs as the launcher starts it (the build's runtime, the
launcher's environment, its outputs read to their ends): `status` with one demo app running, `list`
of the demo catalogue, and the floor, the runtime's interpreter starting and ending with nothing to
do. Wall time and CPU time of each, median and least of RUNS interleaved runs. Then the memory of the
model watch's engine child once it has looked at the Kemro a few times: resident, and its own pages
(those no other process shares).

Run through bench/run.sh standin_engine.py (the stand-in site listens on its fixed port).
QUIB_BENCH_RUNS sets the number of runs of each (default 40). Prints figures only."""

import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import launcher_rig as rig

RUNS = int(os.environ.get("QUIB_BENCH_RUNS", "40"))
PYTHON = str(rig.RUNTIME / "bin" / "python3.11")
WATCH_LOOKS_SECONDS = 10


def environment(home):
    env = {name: value for name, value in os.environ.items() if not name.startswith(("PYTHON", "QUIB_"))}
    env.update(HOME=str(home), USERPROFILE=str(home), PYTHONDONTWRITEBYTECODE="1", PYTHONNOUSERSITE="1",
               PYTHONUNBUFFERED="1")
    return env


def one_run(command, env):
    """(wall ms, CPU ms) of one run, its outputs read to their ends."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    begun = time.perf_counter()
    subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, check=True)
    wall = time.perf_counter() - begun
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall * 1000, (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000


def watch_memory(env):
    """KiB resident and KiB of its own pages of a watch child that has run WATCH_LOOKS_SECONDS."""
    watch = subprocess.Popen([PYTHON, "-m", "quib.quib", "--no-update-check", "models", "--watch", "--interval", "3",
                              "--json"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    try:
        time.sleep(WATCH_LOOKS_SECONDS)
        if watch.poll() is not None:
            raise SystemExit(f"the watch ended with status {watch.returncode}")
        rollup = {}
        for line in pathlib.Path(f"/proc/{watch.pid}/smaps_rollup").read_text().splitlines()[1:]:
            name, value = line.split(":", 1)
            rollup[name] = int(value.split()[0])
        return rollup["Rss"], rollup["Private_Clean"] + rollup["Private_Dirty"]
    finally:
        watch.kill()
        watch.wait()


def main():
    if not pathlib.Path(PYTHON).exists():
        sys.exit(f"{PYTHON} is not built")
    work = pathlib.Path(tempfile.mkdtemp(prefix="quib-bench-engine-"))
    stand_ins = rig.StandIns(work)
    home = work / "home"
    try:
        rig.demo_home(home, stand_ins.device_base)
        env = environment(home)
        started = rig.engine(home, "start", "weather-desk", "--port", "0", "--python", PYTHON)
        if started.get("started") is not True:
            raise SystemExit(f"Weather Desk did not start: {started}")
        engine = [PYTHON, "-m", "quib.quib", "--no-update-check"]
        commands = {"interpreter alone": [PYTHON, "-c", "pass"], "status": engine + ["status", "--json"],
                    "list": engine + ["list", "--json"]}
        figures = {name: [] for name in commands}
        for name, command in commands.items():
            one_run(command, env)    # warms the page cache
        for _ in range(RUNS):
            for name, command in commands.items():
                figures[name].append(one_run(command, env))
        rss, own = watch_memory(env)
    finally:
        try:
            rig.engine(home, "stop", "weather-desk")
        except Exception:  # noqa: BLE001 - nothing was started, or it has gone already
            pass
        stand_ins.close()
        shutil.rmtree(work, ignore_errors=True)

    print(f"the stand-in engine ({rig.RUNTIME}), {RUNS} runs of each, interleaved; load average "
          f"{os.getloadavg()[0]:.1f}")
    floor = figures["interpreter alone"]
    for name, runs in figures.items():
        wall = [w for w, _ in runs]
        cpu = [c for _, c in runs]
        beside = "" if runs is floor else (f"   interpreter alone {statistics.median(w for w, _ in floor):.1f} ms, "
                                           f"this run {statistics.median(wall) - statistics.median(w for w, _ in floor):+.1f} ms")
        print(f"  {name:18s} wall median {statistics.median(wall):6.1f} ms, least {min(wall):6.1f};  CPU median "
              f"{statistics.median(cpu):6.1f} ms, least {min(cpu):6.1f}{beside}")
    print(f"  model watch child after {WATCH_LOOKS_SECONDS} s: resident {rss / 1024:.1f} MiB, its own pages "
          f"{own / 1024:.1f} MiB (target under 10 MiB of unique pages in the launcher's tree)")


if __name__ == "__main__":
    rig.answer_help(__doc__)
    main()
