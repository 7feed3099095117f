"""Start-up and memory of the desktop web layer (its harness) against the floor (a bare GTK window
with one web view showing the same page from the same kind of scheme), and the time a second start
takes to hand over. Prints medians and ratios; never fails on a figure."""

import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = pathlib.Path(os.environ.get("QUIB_BUILD_DIR", pathlib.Path(__file__).resolve().parents[1] / "build" / "test"))
HARNESS = BUILD / "quib-platform-harness"
FLOOR = BUILD / "quib-bench-floor"
RUNS = int(os.environ.get("QUIB_BENCH_RUNS", "7"))


def descendants(pid):
    """The process and everything below it (WebKit's web and network processes)."""
    parents = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parents[int(entry.name)] = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    found, frontier = [pid], [pid]
    while frontier:
        current = frontier.pop()
        children = [child for child, parent in parents.items() if parent == current]
        found += children
        frontier += children
    return found


def pss_kib(pid):
    total = 0
    for member in descendants(pid):
        try:
            for line in pathlib.Path(f"/proc/{member}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def end(process):
    """Ends the process and the WebKit children it started (by their ids)."""
    family = descendants(process.pid)
    for pid in reversed(family):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    for pid in family[1:]:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def one_start(binary, env):
    """Seconds from the start to the painted page, and the PSS in KiB once settled."""
    begun = time.monotonic_ns()
    process = subprocess.Popen([str(binary)], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = process.stdout.readline().split()
        if len(line) != 2 or line[0] != "painted":
            raise RuntimeError(f"{binary.name} reported no paint")
        seconds = (int(line[1]) - begun) / 1e9
        time.sleep(1.0)   # let the web process finish its start-up work before memory is read
        return seconds, pss_kib(process.pid)
    finally:
        end(process)


def hand_over(env, folder):
    """Seconds a second start takes from its start to its exit (its arguments handed over)."""
    first = subprocess.Popen([str(HARNESS)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        record = pathlib.Path(env["HARNESS_RECORD"])
        deadline = time.monotonic() + 30
        while not (record.exists() and "setup" in record.read_text()):
            if time.monotonic() > deadline:
                raise RuntimeError("the first start never finished its setup")
            time.sleep(0.05)
        times = []
        for n in range(RUNS):
            begun = time.monotonic()
            subprocess.run([str(HARNESS), f"kemroquib://bench/{n}"], env=env, cwd=folder, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
            times.append(time.monotonic() - begun)
        return times
    finally:
        end(first)


def main():
    for binary in (HARNESS, FLOOR):
        if not binary.exists():
            sys.exit(f"{binary} is not built")
    env = dict(os.environ, QUIB_BENCH_PAINT="1", NO_AT_BRIDGE="1")
    results = {"floor": [], "harness": []}
    # Interleaved, so a slow moment of the machine falls on both alike.
    for _ in range(RUNS):
        results["floor"].append(one_start(FLOOR, env))
        results["harness"].append(one_start(HARNESS, env))

    def median(name, index):
        return statistics.median(run[index] for run in results[name])

    print(f"platform start-up, {RUNS} runs each (medians)")
    for name in ("floor", "harness"):
        print(f"  {name:8s} start to painted page {median(name, 0) * 1000:8.1f} ms   PSS {median(name, 1) / 1024:7.1f} MiB")
    print(f"  ratio harness/floor: start {median('harness', 0) / median('floor', 0):.2f}   "
          f"memory {median('harness', 1) / median('floor', 1):.2f}")

    with tempfile.TemporaryDirectory() as folder:
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            address = bus.stdout.readline().strip()
            hand_env = dict(env, DBUS_SESSION_BUS_ADDRESS=address, HARNESS_RECORD=str(pathlib.Path(folder) / "record"))
            hand_env.pop("QUIB_BENCH_PAINT")
            times = hand_over(hand_env, folder)
        finally:
            end(bus)
    print(f"second start handing over to the first: median {statistics.median(times) * 1000:.1f} ms "
          f"({RUNS} runs; ratio to the floor's start {statistics.median(times) / median('floor', 0):.2f})")


if __name__ == "__main__":
    main()
