"""What the launcher benchmarks share: the build's programs, the stand-in site and Kemro, the demo
home, process families and what they hold (PSS, RSS, threads, descriptors), and ending what a
benchmark started, by process id.

The stand-in site listens on the fixed port the test build looks at (127.0.0.1:47811), so the
benchmarks run in a network namespace of their own (bench/run.sh makes one)."""

import contextlib
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

REPO = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("QUIB_BUILD_DIR", REPO / "build" / "test"))
LAUNCHER = BUILD / "kemroapp-quib-launcher"
FLOOR = BUILD / "quib-bench-floor"
RUNTIME = BUILD / "runtime"
SITE_PORT = 47811
SITE = f"http://127.0.0.1:{SITE_PORT}"
DEVICE_KEY = "kemro-bench-key"
# Debian's interpreter by its full path, for the stand-ins (plain standard library).
PYTHON = "/usr/bin/python3.11" if os.path.exists("/usr/bin/python3.11") else sys.executable


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(predicate, timeout=60.0, what="the condition"):
    deadline = time.monotonic() + timeout
    while not (value := predicate()):
        if time.monotonic() > deadline:
            raise SystemExit(f"timed out waiting for {what}")
        time.sleep(0.05)
    return value


def listening(port):
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.2):
        return True
    return False


# ---- Processes -------------------------------------------------------------------------------------

def _stat_fields(pid):
    with contextlib.suppress(OSError):
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return None


def alive(pid):
    fields = _stat_fields(pid)
    return fields is not None and fields[0] != "Z"


def children(pid):
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit() and (fields := _stat_fields(entry.name)) and int(fields[1]) == pid:
            found.append(int(entry.name))
    return found


def descendants(pid):
    """The process and everything below it."""
    found, frontier = [pid], [pid]
    while frontier:
        below = children(frontier.pop())
        found += below
        frontier += below
    return found


def program(pid):
    with contextlib.suppress(OSError):
        return os.readlink(f"/proc/{pid}/exe")
    return ""


def command_line(pid):
    with contextlib.suppress(OSError):
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
    return ""


def webkit_children(pid):
    """WebKit's own processes started by `pid` (its web and network processes), by kind."""
    found = {}
    for child in children(pid):
        name = pathlib.Path(program(child)).name
        if name.startswith("WebKit") and name.endswith("Process"):
            found.setdefault(name.removeprefix("WebKit").removesuffix("Process").lower(), []).append(child)
    return found


def pss_kib(pid):
    with contextlib.suppress(OSError):
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def status_value(pid, key):
    with contextlib.suppress(OSError):
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def threads(pid):
    return status_value(pid, "Threads")


def rss_kib(pid):
    return status_value(pid, "VmRSS")


def descriptors(pid):
    with contextlib.suppress(OSError):
        return len(os.listdir(f"/proc/{pid}/fd"))
    return 0


def thread_names(pid):
    """How many threads of each name the process has."""
    names = {}
    with contextlib.suppress(OSError):
        for task in os.listdir(f"/proc/{pid}/task"):
            with contextlib.suppress(OSError):
                name = pathlib.Path(f"/proc/{pid}/task/{task}/comm").read_text().strip()
                names[name] = names.get(name, 0) + 1
    return names


def family_memory(pid):
    """PSS in KiB and threads of the process and of each of its WebKit processes:
    {"own": (pss, threads), "web": ..., "network": ...}; "total" sums the PSS of all of them."""
    figures = {"own": (pss_kib(pid), threads(pid))}
    for kind, pids in webkit_children(pid).items():
        figures[kind] = (sum(pss_kib(p) for p in pids), sum(threads(p) for p in pids))
    figures["total"] = (sum(pss for pss, _ in figures.values()), sum(count for _, count in figures.values()))
    return figures


def end_family(process, family=None):
    """Ends a process we started and everything it started (by their ids), and reaps it."""
    family = family if family is not None else descendants(process.pid)
    for pid in family:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    deadline = time.monotonic() + 5
    for pid in family[1:]:
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)


# ---- The stand-ins and the demo home ---------------------------------------------------------------

class StandIns:
    """The stand-in site on SITE_PORT serving `catalog` (the demo catalogue when none), with Weather
    Desk moved on to 1.1.0 as in the demo, and a stand-in Kemro on a free port."""

    def __init__(self, folder, catalog=None, churn=None):
        switches = pathlib.Path(folder) / "site-switches.json"
        switches.write_text(json.dumps({"versions": {"weather-desk": "1.1.0"}} if catalog is None else {}))
        site_args = [PYTHON, str(REPO / "standins" / "quib_site.py"), "--port", str(SITE_PORT),
                     "--switches", str(switches)]
        if catalog is not None:
            site_args += ["--catalog", str(catalog)]
        self.site = subprocess.Popen(site_args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        device_args = [PYTHON, str(REPO / "standins" / "kemro_device.py"), "--port", "0", "--key", DEVICE_KEY]
        if churn:
            device_args += ["--churn", str(churn)]
        self.device = subprocess.Popen(device_args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            if str(SITE_PORT) not in self.site.stdout.readline():
                raise SystemExit(f"the site stand-in could not listen on {SITE_PORT} (run the benchmarks in a "
                                 "network namespace of their own: bench/run.sh)")
            self.device_base = self.device.stdout.readline().split(" on ", 1)[1].strip()
        except BaseException:
            self.close()
            raise

    def close(self):
        for process in (self.site, self.device):
            if process.poll() is None:
                process.kill()
            process.wait()


def engine(home, *args, timeout=120):
    """Runs the stand-in engine as the launcher would, on `home`; its JSON answer."""
    done = subprocess.run([str(RUNTIME / "bin" / "python3.11"), "-m", "quib.quib", "--no-update-check", *args, "--json"],
                          env=dict(os.environ, HOME=str(home), PYTHONDONTWRITEBYTECODE="1"),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    return json.loads(done.stdout)


def demo_home(home, device_base):
    """Lays out a home as the demo's is on its second start: a Kemro on file, Weather Desk planted at
    1.0.0 (the catalogue offers 1.1.0), and the catalogue seen once before Voice Notes came to it."""
    settings = pathlib.Path(home) / ".kemroapps"
    settings.mkdir(parents=True)
    (settings / "device.json").write_text(json.dumps({"base": device_base, "key": DEVICE_KEY}, indent=2) + "\n")
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    apps = json.load(opener.open(SITE + "/catalog.json", timeout=10))["apps"]
    original = {app["id"]: app for app in apps}
    # Planted from the catalogue as it was before this run moved Weather Desk on.
    with _site_versions({"weather-desk": "1.0.0"}):
        answer = engine(home, "install", "weather-desk", "--yes")
        if answer.get("installed") is not True:
            raise SystemExit(f"Weather Desk could not be planted for the demo home: {answer}")
    seen = {app_id: app["version"].strip() for app_id, app in original.items() if app_id != "voice-notes"}
    seen["weather-desk"] = "1.0.0"
    (settings / "launcher.json").write_text(json.dumps(
        {"autostart": False, "quibOnPath": False, "manualBase": None, "openInBrowser": False,
         "seen": dict(sorted(seen.items())), "dismissedUpdate": None}, indent=2) + "\n")


@contextlib.contextmanager
def _site_versions(versions):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def post(change):
        request = urllib.request.Request(SITE + "/_control", data=json.dumps(change).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        opener.open(request, timeout=10).read()

    apps = json.load(opener.open(SITE + "/catalog.json", timeout=10))["apps"]
    before = {app["id"]: app["version"] for app in apps if app["id"] in versions}
    post({"versions": versions})
    try:
        yield
    finally:
        post({"versions": before})


def package(folder):
    """The launcher laid out as a package is, its runtime being the build's stand-in engine."""
    folder = pathlib.Path(folder)
    folder.mkdir()
    shutil.copy2(LAUNCHER, folder / LAUNCHER.name)
    (folder / "runtime").symlink_to(RUNTIME.resolve(), target_is_directory=True)
    return folder / LAUNCHER.name


def launcher_environment(home, **extra):
    env = dict(os.environ, QUIB_LAUNCHER_HOME=str(home), NO_AT_BRIDGE="1")
    for name in ("QUIB_BENCH_PAINT", "QUIB_BENCH_DRAWN", "QUIB_BENCH_POLL_MS", "WEBKIT_INSPECTOR_SERVER"):
        env.pop(name, None)
    env.update({name: str(value) for name, value in extra.items()})
    return env


# ---- WebDriver -------------------------------------------------------------------------------------

class Driven:
    """The launcher at `program` on `home` under WebKit's WebDriver: .session, .pid (the launcher's)."""

    def __init__(self, work, program, home, **extra):
        from selenium import webdriver
        wrapper = pathlib.Path(work) / "start-driven.sh"
        exports = "".join(f"export {name}='{value}'\n" for name, value in extra.items())
        wrapper.write_text(f"#!/bin/sh\nexport QUIB_LAUNCHER_HOME='{home}'\nexport NO_AT_BRIDGE=1\n{exports}"
                           f"exec '{program}' \"$@\"\n")
        wrapper.chmod(0o755)
        port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.session = None
        self.pid = None
        try:
            wait_for(lambda: listening(port), what="WebKitWebDriver")
            options = webdriver.WebKitGTKOptions()
            options.binary_location = str(wrapper)
            options.add_argument("--automation")
            options.set_capability("browserName", LAUNCHER.name)
            before = set(children(self.driver.pid))
            self.session = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
            self.session.set_script_timeout(300)
            self.pid = wait_for(lambda: [p for p in children(self.driver.pid) if p not in before], what="the launcher")[0]
            wait_for(lambda: self.session.execute_script("return document.body.dataset.booted === 'yes'"),
                     timeout=300, what="the main page's boot")
        except BaseException:
            self.close()
            raise

    def script(self, source, *args):
        return self.session.execute_async_script(
            "const done = arguments[arguments.length - 1];\n"
            f"(async () => {{ {source} }})().then(done, (error) => done({{ failed: String(error) }}));", *args)

    def close(self):
        family = descendants(self.pid) if self.pid else []
        if self.session is not None:
            with contextlib.suppress(Exception):
                self.session.quit()
        for pid in family:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        if self.driver.poll() is None:
            self.driver.kill()
        self.driver.wait()
