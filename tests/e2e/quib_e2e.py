"""Helpers shared by the end-to-end tests and their fixtures (conftest.py): waiting, process
ends, private session buses, calls through a page's bridge and a counting HTTP server."""

import contextlib
import http.server
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import threading
import time
import urllib.request

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("QUIB_BUILD_DIR", REPO / "build" / "test"))
# Where the page tests leave their screenshots, for a person to look at.
SHOTS = pathlib.Path(os.environ.get("QUIB_SCREENSHOTS", "/tmp/quib-page-shots"))

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(predicate, timeout=20.0, what="the condition", interval=0.05):
    """Polls `predicate` every `interval` seconds until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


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


def bus_owner_pid(address, name="quib.kemroapp.launcher"):
    """The process that holds `name` on the bus at `address`; None when nobody does."""
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
    answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                             f"string:{name}"], env=env, capture_output=True, text=True)
    match = re.search(r"uint32 (\d+)", answer.stdout)
    return int(match.group(1)) if match else None


def on_screen(title):
    """(x, y, width, height) of the window called `title`, as the X server places it; None until it is
    shown (it is made, then placed, then shown)."""
    found = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True)
    if found.returncode != 0 or "Map State: IsViewable" not in found.stdout:
        return None
    values = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)",
                             found.stdout, re.M))
    return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


LAUNCHER = BUILD_DIR / "kemroapp-quib-launcher"
# The windowed part (GTK, WebKit and all the rest), which the program loads from its own folder
# whenever it runs the launcher rather than handing its start over.
WINDOWED = BUILD_DIR / "libkemroapp-quib-windowed.so"
RUNTIME = BUILD_DIR / "runtime"


def copy_program(folder):
    """Copies the program and its windowed part into the folder `folder`; returns the program's path."""
    for part in (LAUNCHER, WINDOWED):
        shutil.copy2(part, folder / part.name)
    return folder / LAUNCHER.name


def package_with_engine(folder):
    """Lays the launcher out in `folder` as a package does, with its runtime folder being the
    build's stand-in engine; returns the program's path."""
    folder.mkdir()
    (folder / "runtime").symlink_to(RUNTIME.resolve(), target_is_directory=True)
    return copy_program(folder)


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
    leave the program running: it is then asked to end as a desktop asks (SIGTERM, so it stops its
    engine children), and killed when it does not."""
    with contextlib.suppress(Exception):
        session.quit()
    for pid in session.program_pids:
        with contextlib.suppress(AssertionError):
            wait_for(lambda: not alive(pid), timeout=5)
        if alive(pid):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGTERM)
            with contextlib.suppress(AssertionError):
                wait_for(lambda: not alive(pid), timeout=10)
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


# The two interfaces a second start of a GApplication calls on the running one: it reads the actions
# (DescribeAll), then hands over its arguments and working folder (CommandLine).
_APPLICATION_INTERFACES = """
<node>
  <interface name="org.gtk.Application">
    <method name="Activate"><arg type="a{sv}" direction="in"/></method>
    <method name="Open"><arg type="as" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="CommandLine">
      <arg type="o" direction="in"/><arg type="aay" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="out"/>
    </method>
  </interface>
  <interface name="org.gtk.Actions">
    <method name="List"><arg type="as" direction="out"/></method>
    <method name="Describe"><arg type="s" direction="in"/><arg type="(bgav)" direction="out"/></method>
    <method name="DescribeAll"><arg type="a{s(bgav)}" direction="out"/></method>
    <method name="Activate"><arg type="s" direction="in"/><arg type="av" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="SetState"><arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>
</node>
"""


class ApplicationRelay:
    """Stands in a launcher's place on a session bus: owns the launcher's bus name and passes every
    call made to the application's object on to one running launcher's own connection, unchanged,
    with the answer back.

    A launcher driven by WebDriver runs without that name (so that the launchers of a test run never
    hand over to one another) but still serves the application object on its own connection. With
    the relay in place a second start of the program finds it as it would find the launcher on a
    desktop, and hands over to it through the real single-instance exchange."""

    def __init__(self, address, pid, name="quib.kemroapp.launcher", path="/quib/kemroapp/launcher"):
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        self._gio, self._glib = Gio, GLib
        self.path = path
        self.calls = []
        # The platform data of each second start handed over (its working folder and the like).
        self.command_lines = []
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._failure = None
        ready = threading.Event()
        self._thread = threading.Thread(target=self._serve, args=(address, pid, name, ready), daemon=True)
        self._thread.start()
        if not ready.wait(60):
            raise RuntimeError("the relay did not come up")
        if self._failure:
            raise self._failure

    def _target(self, connection, pid):
        """The launcher's own connection: the one of its process that serves the application; None
        while there is none."""
        Gio, GLib = self._gio, self._glib
        names = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "ListNames", None, GLib.VariantType("(as)"), Gio.DBusCallFlags.NONE,
                                     5000, None).unpack()[0]
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                owner = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                             "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                                             GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
                if owner != pid:
                    continue
                connection.call_sync(name, self.path, "org.gtk.Actions", "DescribeAll", None, None,
                                     Gio.DBusCallFlags.NONE, 5000, None)
                return name
            except GLib.Error:
                continue
        return None

    def _serve(self, address, pid, name, ready):
        Gio, GLib = self._gio, self._glib
        self._context.push_thread_default()
        try:
            connection = Gio.DBusConnection.new_for_address_sync(
                address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            self.target = wait_for(lambda: self._target(connection, pid), what="the launcher on the bus")
            for interface in Gio.DBusNodeInfo.new_for_xml(_APPLICATION_INTERFACES).interfaces:
                connection.register_object(self.path, interface, self._call, None, None)
            owned = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                                         Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
            if owned != 1:
                raise RuntimeError(f"{name} is taken on the bus")
        except Exception as failure:  # handed to the test's thread
            self._failure = failure
            ready.set()
            self._context.pop_thread_default()
            return
        # Ready once the loop turns, so that close() can never come before the loop runs.
        started = GLib.idle_source_new()
        started.set_callback(lambda *_: ready.set() or GLib.SOURCE_REMOVE)
        started.attach(self._context)
        self._loop.run()
        connection.close_sync(None)
        self._context.pop_thread_default()

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        GLib = self._glib
        self.calls.append((interface, method))
        if (interface, method) == ("org.gtk.Application", "CommandLine"):
            self.command_lines.append(parameters.unpack()[2])
        out = invocation.get_method_info().out_args
        reply_type = GLib.VariantType("(" + "".join(arg.signature for arg in out) + ")")

        def answered(source, result):
            try:
                invocation.return_value(source.call_finish(result))
            except GLib.Error as error:
                invocation.return_gerror(error)

        connection.call(self.target, path, interface, method, parameters, reply_type,
                        self._gio.DBusCallFlags.NONE, -1, None, answered)

    def close(self):
        self._loop.quit()
        self._thread.join(timeout=10)


def screenshot(session, name):
    """Saves what the session's window shows as SHOTS/name, once two frames have been drawn."""
    SHOTS.mkdir(parents=True, exist_ok=True)
    session.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
    session.get_screenshot_as_file(str(SHOTS / name))


# Test builds ask for the launcher's update feed at their built-in address, over https on this port of
# the stand-in site (scripts/build.sh, QUIB_UPDATE_FEED), and trust the CA that this variable names.
FEED_PORT = 47813
UPDATE_CA_VARIABLE = "QUIB_TEST_UPDATE_CA"
# What the harness's feed offers unless a test asks for more: no newer version than the build's own.
FEED_VERSION = "0.1.5"


class FeedSite:
    """The stand-in site with the update feed at the test build's built-in address: its plain http
    origin (for its switches) and the CA file of the feed port."""

    def __init__(self, origin, ca):
        self.origin = origin
        self.ca = ca

    def control(self, change):
        request = urllib.request.Request(self.origin + "/_control", data=json.dumps(change).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(request, timeout=30) as answer:
            answer.read()

    def offer(self, version):
        """The feed offers `version` from now on (until the test ends), with notes that name it."""
        self.control({"feed": {"version": version, "notes": f"Kemro App Quib {version}: small mends."}})

    def reset(self):
        self.control({"reset": True})

    def feed_requests(self):
        """The requests for the feed the site has had, each a dict of method, path and headers."""
        with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(
                self.origin + "/_control/requests", timeout=30) as answer:
            seen = json.loads(answer.read())["requests"]
        return [r for r in seen if r["path"] == "/launcher/latest.json"]


@contextlib.contextmanager
def feed_site(folder, version=FEED_VERSION):
    """The stand-in site serving the update feed over https on FEED_PORT, with a CA of its own kept in
    `folder`, offering `version`, signed with the build's test key; a FeedSite for the block."""
    args = ["--feed-port", str(FEED_PORT), "--feed-tls", str(folder), "--update-version", version]
    key = BUILD_DIR / "keys" / "test-update.key"
    if key.exists():
        args += ["--update-key", str(key)]
    with standin("quib_site.py", *args) as origin:
        yield FeedSite(origin, pathlib.Path(folder) / "ca.pem")


@contextlib.contextmanager
def standin(script, *args):
    """standins/SCRIPT on a free port with `args`, for the length of the block; gives the address its
    first line names (the site's origin, the Kemro's base with /v1)."""
    process = subprocess.Popen(["/usr/bin/python3", str(REPO / "standins" / script), "--port", "0", *args],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        first = process.stdout.readline()
        assert "http://" in first, f"{script} did not start: {first!r}"
        yield first[first.index("http://"):].strip()
    finally:
        end_process(process)
        process.stdout.close()

