"""The launcher's idle cost with the model watch running, against the same with it stopped: the real
launcher on a throwaway home with the stand-in engine and a stand-in Kemro on file. The main window
is hidden in both phases (its page lives on and switches the watch back on through the bridge), so
the two differ only by the watch. Prints CPU seconds per minute of the launcher and of its watch
child, and the launcher's resident memory at the end of each phase. Prints figures only.

Run: NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
       /usr/bin/python3 bench/model_watch_idle.py
QUIB_BENCH_SECONDS sets each phase's length (default 120; 600 gives the ten-minute figure)."""

import contextlib
import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import launcher_rig

from selenium import webdriver

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from tray_client import start_watcher, wait_until_shown  # noqa: E402

BUILD = pathlib.Path(os.environ.get("QUIB_BUILD_DIR", REPO / "build" / "test"))
LAUNCHER = BUILD / "kemroapp-quib-launcher"
# The windowed part, which the program loads from its own folder.
WINDOWED = BUILD / "libkemroapp-quib-windowed.so"
SECONDS = float(os.environ.get("QUIB_BENCH_SECONDS", "120"))
TICKS = os.sysconf("SC_CLK_TCK")
WATCH_ARGS = "models --watch --interval 3 --json"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(predicate, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not (value := predicate()):
        if time.monotonic() > deadline:
            raise SystemExit("the launcher did not get there in time")
        time.sleep(0.05)
    return value


def stat_fields(pid):
    with contextlib.suppress(OSError):
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return None


def cpu_seconds(pid):
    fields = stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / TICKS if fields else None


def rss_mib(pid):
    with contextlib.suppress(OSError):
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def children(pid):
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit() and (fields := stat_fields(entry.name)) and int(fields[1]) == pid:
            found.append(int(entry.name))
    return found


def watch_children(launcher):
    def command_line(pid):
        with contextlib.suppress(OSError):
            return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode()
        return ""
    return [pid for pid in children(launcher) if WATCH_ARGS in command_line(pid)]


def measure(launcher, seconds):
    """CPU seconds of the launcher and of its watch children over `seconds`, sampled each second so
    that a child that came and went is counted too; the launcher's RSS at the end."""
    start = {launcher: cpu_seconds(launcher)}
    last = dict(start)
    began = time.monotonic()
    while time.monotonic() - began < seconds:
        for pid in watch_children(launcher):
            if pid not in start:
                start[pid] = 0.0   # started during the phase: all its time is the phase's
            if (now := cpu_seconds(pid)) is not None:
                last[pid] = now
        last[launcher] = cpu_seconds(launcher)
        time.sleep(1)
    elapsed = time.monotonic() - began
    own = last[launcher] - start[launcher]
    watch = sum(last[pid] - start[pid] for pid in last if pid != launcher)
    return own * 60 / elapsed, watch * 60 / elapsed, rss_mib(launcher)


def main():
    if not LAUNCHER.exists():
        raise SystemExit(f"{LAUNCHER} is not built")
    work = pathlib.Path(tempfile.mkdtemp(prefix="quib-bench-watch-"))
    package = work / "package"
    package.mkdir()
    for part in (LAUNCHER, WINDOWED):
        shutil.copy2(part, package / part.name)
    (package / "runtime").symlink_to((BUILD / "runtime").resolve())
    home = work / "home"
    (home / ".kemroapps").mkdir(parents=True)

    device = subprocess.Popen([sys.executable, str(REPO / "standins" / "kemro_device.py"), "--port", "0", "--key", "bench"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    base = device.stdout.readline().split(" on ", 1)[1].strip()
    (home / ".kemroapps" / "device.json").write_text(json.dumps({"base": base, "key": "bench"}))
    driver_port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={driver_port}"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    # A tray on the session bus, as on a desktop that shows the icon: there closing the main window
    # hides it (where nothing shows the icon, closing it ends the launcher).
    bus = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    watcher = start_watcher(bus)
    session = None
    try:
        wrapper = work / "start.sh"
        wrapper.write_text(f"#!/bin/sh\nexport QUIB_LAUNCHER_HOME={home}\n"
                           f"export QUIB_STANDIN_SITE=http://127.0.0.1:{free_port()}\n"
                           f"exec {package / LAUNCHER.name} \"$@\"\n")
        wrapper.chmod(0o755)
        options = webdriver.WebKitGTKOptions()
        options.binary_location = str(wrapper)
        options.add_argument("--automation")
        options.set_capability("browserName", LAUNCHER.name)
        wait_for(lambda: _listening(driver_port))
        before = set(children(driver.pid))
        session = webdriver.Remote(command_executor=f"http://127.0.0.1:{driver_port}", options=options)
        session.set_script_timeout(60)
        launcher = wait_for(lambda: [pid for pid in children(driver.pid) if pid not in before])[0]
        wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"), timeout=120)
        wait_for(lambda: len(watch_children(launcher)) == 1)

        # Hidden, as the close button leaves it: the watch stops with it.
        wait_until_shown(bus)
        session.execute_script("window.close();")
        wait_for(lambda: not watch_children(launcher))
        time.sleep(5)
        stopped = measure(launcher, SECONDS)

        session.execute_async_script("const done = arguments[arguments.length - 1];"
                                     "window.__QUIB__.invoke('models_watch', {}).then(done, done);")
        wait_for(lambda: len(watch_children(launcher)) == 1)
        time.sleep(5)
        running = measure(launcher, SECONDS)

        print(f"launcher idle, main window hidden, {SECONDS:.0f} s per phase")
        print(f"  watch stopped: launcher {stopped[0]:.3f} CPU s/min; launcher RSS {stopped[2]:.1f} MiB")
        print(f"  watch running: launcher {running[0]:.3f} CPU s/min, watch child {running[1]:.3f} CPU s/min, "
              f"together {running[0] + running[1]:.3f}; launcher RSS {running[2]:.1f} MiB")
        print(f"  the watch costs {running[0] + running[1] - stopped[0]:+.3f} CPU s/min and "
              f"{running[2] - stopped[2]:+.1f} MiB of launcher RSS")
    finally:
        if session is not None:
            with contextlib.suppress(Exception):
                session.quit()
        for process in (driver, device, watcher):
            process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


def _listening(port):
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.2):
        return True
    return False


if __name__ == "__main__":
    launcher_rig.answer_help(__doc__)
    main()
