"""The main window's page with a large catalogue: the launcher on a throwaway home, the stand-in
engine, and the stand-in site serving 1,000 apps on the test build's catalogue origin. Prints the
time from the catalogue list's answer to the whole grid drawn, in refreshes in which nothing
changed (target: under 100 ms). Prints figures only; never fails on one.

Run: NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
       /usr/bin/python3 bench/main_page_catalogue.py"""

import contextlib
import json
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver

REPO = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("QUIB_BUILD_DIR", REPO / "build" / "test"))
LAUNCHER = BUILD / "kemroapp-quib-launcher"
APPS = int(os.environ.get("QUIB_BENCH_APPS", "1000"))
RUNS = int(os.environ.get("QUIB_BENCH_RUNS", "5"))
SITE_PORT = 47811


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(predicate, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not (value := predicate()):
        if time.monotonic() > deadline:
            raise SystemExit("the page did not get there in time")
        time.sleep(0.05)
    return value


def big_catalogue(folder):
    """APPS copies of one demo app, each under its own id and name."""
    source = REPO / "standins" / "catalog"
    (folder / "common").symlink_to(source / "common")
    manifest = json.loads((source / "weather-desk" / "manifest.json").read_text())
    for number in range(APPS):
        app = folder / f"bench-app-{number:04d}"
        app.mkdir()
        (app / "files").symlink_to(source / "weather-desk" / "files")
        manifest.update(name=f"Bench App {number:04d}", pitch=f"Bench app number {number}.")
        manifest["requires"]["ports"] = [20000 + number]
        (app / "manifest.json").write_text(json.dumps(manifest))


# Wraps the page's bridge: notes when each quib_list answer arrives and when the grid last got
# its tiles after it.
WATCH = """
const real = window.quibBridge;
window.bench = { listed: [], drawn: [] };
window.quibBridge = {
  listen: real.listen,
  invoke(name, args) {
    const answer = real.invoke(name, args);
    if (name === 'quib_list') answer.then(() => window.bench.listed.push(performance.now()), () => {});
    return answer;
  },
};
new MutationObserver(() => {
  const grid = document.getElementById('catalog');
  if (grid.children.length >= arguments[0]) window.bench.drawn.push(performance.now());
}).observe(document.getElementById('catalog'), { childList: true });
"""


def grid_time(session, after_listed):
    """ms from the newest list answer to the first full grid drawn after it."""
    def ready():
        bench = session.execute_script("return window.bench")
        if len(bench["listed"]) <= after_listed:
            return None
        listed = bench["listed"][after_listed]
        drawn = [at for at in bench["drawn"] if at >= listed]
        return drawn[0] - listed if drawn else None
    return wait_for(ready)


def main():
    if not LAUNCHER.exists():
        raise SystemExit(f"{LAUNCHER} is not built")
    work = pathlib.Path(tempfile.mkdtemp(prefix="quib-bench-page-"))
    catalogue = work / "catalog"
    catalogue.mkdir()
    big_catalogue(catalogue)
    package = work / "package"
    package.mkdir()
    shutil.copy2(LAUNCHER, package / LAUNCHER.name)
    (package / "runtime").symlink_to((BUILD / "runtime").resolve())
    home = work / "home"
    home.mkdir()

    site = subprocess.Popen([sys.executable, str(REPO / "standins" / "quib_site.py"), "--port", str(SITE_PORT),
                             "--catalog", str(catalogue)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    driver_port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={driver_port}"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    session = None
    try:
        if str(SITE_PORT) not in site.stdout.readline():
            raise SystemExit(f"the site stand-in could not listen on {SITE_PORT}")
        wrapper = work / "start.sh"
        wrapper.write_text(f"#!/bin/sh\nexport QUIB_LAUNCHER_HOME={home}\n"
                           f"export QUIB_STANDIN_DEVICES=http://127.0.0.1:{free_port()}/v1\n"
                           f"exec {package / LAUNCHER.name} \"$@\"\n")
        wrapper.chmod(0o755)
        options = webdriver.WebKitGTKOptions()
        options.binary_location = str(wrapper)
        options.add_argument("--automation")
        options.set_capability("browserName", LAUNCHER.name)
        wait_for(lambda: _listening(driver_port))
        session = webdriver.Remote(command_executor=f"http://127.0.0.1:{driver_port}", options=options)
        session.set_script_timeout(60)
        wait_for(lambda: session.execute_script("return typeof window.quibBridge === 'object'"))
        session.execute_script(WATCH, APPS)
        wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"), timeout=300)
        # The boot's own read fetched every manifest; each refresh after it changes nothing.
        wait_for(lambda: session.execute_script(
            "return document.querySelectorAll('#catalog .tile-icon').length") >= APPS, timeout=300)
        times = []
        for run in range(RUNS):
            time.sleep(0.5)
            session.execute_script("document.getElementById('catalog-retry').click();")
            times.append(grid_time(session, run))
        print(f"catalogue of {APPS} apps, {RUNS} refreshes with nothing changed")
        print(f"  quib_list answer -> grid of {APPS} tiles drawn: median {statistics.median(times):.1f} ms, "
              f"min {min(times):.1f} ms, max {max(times):.1f} ms (target under 100 ms)")
    finally:
        if session is not None:
            with contextlib.suppress(Exception):
                session.quit()
        for process in (driver, site):
            process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


def _listening(port):
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.2):
        return True
    return False


if __name__ == "__main__":
    main()
