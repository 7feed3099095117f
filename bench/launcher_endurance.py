"""The launcher left running for a long time: the demo home with the demo apps running, the main
window shown with its status poll made faster (QUIB_BENCH_POLL_MS, test and demo builds only), the
model watch on and the stand-in Kemro loading and unloading a model now and then, and a tray host
of our own on the session bus, as on a desktop. Samples the launcher's RSS, open descriptors and
threads (and its web process's RSS and threads) once a minute, compares the end with the start, then
quits through the tray's Quit and looks for engine processes left behind. Prints figures only.

Run through bench/run.sh endurance. QUIB_BENCH_MINUTES sets the length (default 30), QUIB_BENCH_POLL
the poll in milliseconds (default 250: half an hour then stands for 16 hours of the page's 8-second
poll)."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import launcher_rig as rig

sys.path.insert(0, str(rig.REPO / "tests" / "e2e"))
from tray_client import Tray, start_watcher  # noqa: E402

MINUTES = float(os.environ.get("QUIB_BENCH_MINUTES", "30"))
POLL_MS = int(os.environ.get("QUIB_BENCH_POLL", "250"))
# Start-up has settled by then (the first refresh, the manifests, the pool's idle threads gone).
SETTLE_SECONDS = 60
# Apps of the demo catalogue that run here (Quib Charts is a library; Garden Log has no release;
# Photo Sorter needs a depth model, which the stand-in Kemro does not have).
APPS = ("weather-desk", "voice-notes")


def engine_runs(package_folder):
    """Engine processes of this run's package (the apps it started are not engine runs)."""
    python = str(package_folder / "runtime" / "bin" / "python3.11")
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            line = rig.command_line(int(entry.name))
            if line.startswith(python) and "quib.quib" in line:
                found.append((int(entry.name), line.split("--no-update-check", 1)[-1].split("--json")[0].strip()))
    return found


def sample(pid, begun):
    web = rig.webkit_children(pid).get("web", [])
    # The program and its WebKit processes: the engine's runs come and go with the fast poll.
    pss = rig.tree_memory(pid, pages=False)["pss"]
    return {
        "minute": (time.monotonic() - begun) / 60,
        "rss": rig.rss_kib(pid) / 1024,
        "pss": (pss["ui"] + pss["web"] + pss["network"]) / 1024,
        "fds": rig.descriptors(pid),
        "threads": rig.threads(pid),
        "web_rss": sum(rig.rss_kib(p) for p in web) / 1024,
        "web_threads": sum(rig.threads(p) for p in web),
    }


def show(row):
    print(f"  {row['minute']:6.1f} min  RSS {row['rss']:6.1f} MiB  PSS with WebKit {row['pss']:6.1f} MiB  "
          f"descriptors {row['fds']:4d}  threads {row['threads']:3d}  web process RSS {row['web_rss']:6.1f} MiB, "
          f"threads {row['web_threads']:3d}", flush=True)


def growth(first, last, key):
    return (last[key] - first[key]) / first[key] * 100 if first[key] else 0.0


def main():
    if not rig.LAUNCHER.exists():
        sys.exit(f"{rig.LAUNCHER} is not built")
    work = pathlib.Path(tempfile.mkdtemp(prefix="quib-bench-endurance-"))
    stand_ins = rig.StandIns(work, churn=20)
    watcher = start_watcher(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    launcher = None
    home = work / "home"
    try:
        program = rig.package(work / "package")
        rig.demo_home(home, stand_ins.device_base)
        python = str(rig.RUNTIME / "bin" / "python3.11")
        for app in APPS:
            if app != "weather-desk":
                rig.engine(home, "install", app, "--yes")
            answer = rig.engine(home, "start", app, "--load", "--python", python)
            if answer.get("started") is not True:
                raise SystemExit(f"{app} did not start: {answer}")

        launcher = subprocess.Popen([str(program)], env=rig.launcher_environment(home, QUIB_BENCH_POLL_MS=POLL_MS),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        begun = time.monotonic()
        tray = Tray(os.environ["DBUS_SESSION_BUS_ADDRESS"]).wait_for_item(timeout=60)
        print(f"launcher endurance: {MINUTES:.0f} min, status poll every {POLL_MS} ms "
              f"({MINUTES * 60 * 1000 / 8000 / 60:.1f} hours of the page's own 8-second poll), model watch on, "
              f"{len(APPS)} demo apps running, a model loaded or unloaded every 20 s")
        time.sleep(SETTLE_SECONDS)
        rows = [sample(launcher.pid, begun)]
        show(rows[0])
        most_runs = 0
        while time.monotonic() - begun < SETTLE_SECONDS + MINUTES * 60:
            time.sleep(5)
            if launcher.poll() is not None:
                raise SystemExit(f"the launcher ended during the run (status {launcher.returncode})")
            most_runs = max(most_runs, len(engine_runs(program.parent)))
            if (time.monotonic() - begun - SETTLE_SECONDS) // 60 >= len(rows):
                rows.append(sample(launcher.pid, begun))
                show(rows[-1])
        rows.append(sample(launcher.pid, begun))
        show(rows[-1])
        first, last = rows[0], rows[-1]
        print(f"  growth from minute {first['minute']:.0f} to {last['minute']:.0f}: RSS {growth(first, last, 'rss'):+.1f} %, "
              f"PSS with WebKit {growth(first, last, 'pss'):+.1f} %, descriptors {growth(first, last, 'fds'):+.1f} %, "
              f"threads {growth(first, last, 'threads'):+.1f} %, web process RSS {growth(first, last, 'web_rss'):+.1f} % "
              f"(target under 5 %)")
        print(f"  most engine processes at once during the run (the watch among them): {most_runs}")

        tray.click("Quit")
        launcher.wait(timeout=30)
        time.sleep(1)
        left = engine_runs(program.parent)
        running = [app for app in APPS if any(row.get("id") == app for row in rig.engine(home, "status").get("running", []))]
        print(f"  after Quit: the launcher ended with status {launcher.returncode}; engine processes left: "
              f"{[verb for _, verb in left] or 'none'}; demo apps still running (as they should): {', '.join(running)}")
    finally:
        if launcher is not None and launcher.poll() is None:
            rig.end_family(launcher)
        for app in APPS:
            try:
                rig.engine(home, "stop", app)
            except Exception:  # noqa: BLE001 - the folder may be gone already; nothing else to stop
                pass
        watcher.kill()
        watcher.wait()
        stand_ins.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    rig.answer_help(__doc__)
    main()
