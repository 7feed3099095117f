"""Helpers shared by the end-to-end tests and their fixtures (conftest.py): waiting, process
ends, private session buses, calls through a page's bridge and a counting HTTP server."""

import contextlib
import http.server
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("QUIB_BUILD_DIR", REPO / "build" / "test"))

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(predicate, timeout=20.0, what="the condition"):
    """Polls `predicate` until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def children_of(pid):
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry.name))
    return found


def alive(pid):
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def end_process(process, timeout=10):
    """Ends one process we started (by its own id) and reaps it."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_bus():
    """A private session bus: (process, address)."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        end_process(bus)
        raise RuntimeError("dbus-daemon gave no address")
    return bus, address


LAUNCHER = BUILD_DIR / "kemroapp-quib-launcher"
RUNTIME = BUILD_DIR / "runtime"


def package_with_engine(folder):
    """Lays the launcher out in `folder` as a package does, with its runtime folder being the
    build's stand-in engine; returns the program's path."""
    folder.mkdir()
    shutil.copy2(LAUNCHER, folder / LAUNCHER.name)
    (folder / "runtime").symlink_to(RUNTIME.resolve(), target_is_directory=True)
    return folder / LAUNCHER.name


def recording_opener(folder, schemes=("http", "https"), mime_types=()):
    """Desktop folders in `folder` whose default program for addresses of `schemes` (and for files
    of `mime_types`) writes each address it is given to a file: (environment for the program under
    test, the file). The program is folder/record-url.sh."""
    data, config = folder / "xdg-data", folder / "xdg-config"
    (data / "applications").mkdir(parents=True)
    config.mkdir(parents=True)
    record = folder / "opened.txt"
    script = folder / "record-url.sh"
    script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    script.chmod(0o755)
    types = [f"x-scheme-handler/{scheme}" for scheme in schemes] + list(mime_types)
    (data / "applications" / "quib-recorder.desktop").write_text(
        f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={script} %u\nMimeType={''.join(t + ';' for t in types)}\n")
    (config / "mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(f"{t}=quib-recorder.desktop\n" for t in types))
    return {"XDG_DATA_HOME": str(data), "XDG_CONFIG_HOME": str(config)}, record


def end_session(session):
    """Ends a WebDriver session and the program it drove, by the program's own ids. A launcher's
    main window only hides when the driver closes it, so the driver's quit may report an error and
    leave the program running: it is killed after a short wait."""
    with contextlib.suppress(Exception):
        session.quit()
    for pid in session.program_pids:
        with contextlib.suppress(AssertionError):
            wait_for(lambda: not alive(pid), timeout=5)
        if alive(pid):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
            wait_for(lambda: not alive(pid), what="the program to end")


def wait_for_bridge(session):
    wait_for(lambda: session.execute_script(
        "return document.readyState === 'complete' && typeof window.__QUIB__ === 'object'"),
        what="the page and its bridge")


def invoke(session, name, args=None, raw_js_args=None):
    """Calls a command through the page's bridge: {"ok": True, "value": ...} or {"ok": False, "error": ...}.
    `raw_js_args` is JavaScript text for the arguments, for values JSON cannot carry."""
    args_js = raw_js_args if raw_js_args is not None else "arguments[1]"
    return session.execute_async_script(
        f"""
        const done = arguments[arguments.length - 1];
        const args = {args_js};
        window.__QUIB__.invoke(arguments[0], args).then(
          (value) => done({{ ok: true, value: value === undefined ? null : value }}),
          (error) => done({{ ok: false, error: error === undefined ? null : error }}));
        """, name, args)


class CountingServer:
    """A tiny HTTP server on 127.0.0.1 that serves one page and counts the requests it gets."""

    def __init__(self, body):
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append(self.path)
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def read_records(path):
    path = pathlib.Path(path)
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]
