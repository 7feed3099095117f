"""The README's run command end to end, as a user runs it: scripts/run.sh twice in a row on a fresh demo
home, on a machine kept busy (one spinning process per processor), with the test build already made
(QUIB_DEMO_BUILD), and with a home folder of the user's own that is new and must stay empty. Each run's
launcher shows the catalogue's New corner (Voice Notes) and Update corner (Weather Desk) and the banner
offering the launcher's next version, and writes no failed update check to its log. The first runs on
a desktop with no tray: closing the main window ends the launcher and the demo. The second runs with
a tray: "Update and restart" installs the next version into the demo's install layout, the demo goes
on with the launcher it restarted as, which is that version everywhere and has nothing newer to
offer, and Quit in the tray ends it and the demo. At the end nothing run.sh started is left. WebDriver
starts run.sh itself (through a small script that names the demo's folders), which hands the driver's
arguments to the launcher."""

import contextlib
import json
import os
import pathlib
import shlex
import signal
import socket
import subprocess
import sys
import urllib.request
import uuid

import pytest
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.remote.remote_connection import RemoteConnection

from quib_e2e import BUILD_DIR, LAUNCHER, REPO, alive, children_of, end_process, end_session, invoke, wait_for, \
    wait_for_bridge
from tray_client import NOTHING_RUNNING, Tray, start_watcher

RUN = REPO / "scripts" / "run.sh"
PROGRAM = LAUNCHER.name
KEY = BUILD_DIR / "keys" / "test-update.key"
# Every process of one demo carries this variable (run.sh, the stand-ins, the launcher, its engine
# runs and the apps inherit it), so that the test can tell them all apart from anything else.
MARK = "QUIB_DEMO_TEST_MARK"
# On a busy machine run.sh takes a while before the launcher is up: its setup check, the install
# layout, the stand-ins and the planting of Weather Desk come first.
START_SECONDS = 300
SITE = "http://127.0.0.1:47811"
# Where the desktop would have a program keep its files when no variable says otherwise: the demo
# names its own folders, so none of these may be taken from the user's environment either.
USER_FOLDERS = ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR")
NEWEST = "This is already the newest launcher."


@pytest.fixture(scope="module")
def update_feed():
    """No feed from the harness here: run.sh serves the feed on that port itself."""
    yield None


@pytest.fixture
def busy_machine():
    spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 1)]
    try:
        yield
    finally:
        for spinner in spinners:
            spinner.kill()
        for spinner in spinners:
            spinner.wait()


def marked(mark):
    """The processes, still running, whose environment carries MARK=mark."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"{MARK}={mark}".encode() in environ and alive(int(entry.name)):
            found.append(int(entry.name))
    return found


def running(program, mark):
    """The marked processes that run `program`."""
    found = []
    for pid in marked(mark):
        with contextlib.suppress(OSError):
            if os.readlink(f"/proc/{pid}/exe") == str(program):
                found.append(pid)
    return found


def corners(session):
    return sorted(session.execute_script(
        "return Array.from(document.querySelectorAll('#catalog .corner'))"
        ".map((c) => [c.closest('.tile').dataset.id, c.textContent]);"))


def banner(session):
    return session.execute_script(
        "const b = document.getElementById('update-banner');"
        "return !b.hidden && b.getClientRects().length > 0 ? document.getElementById('update-line').textContent : null;")


def settings_fact(session, term):
    """The value the Settings view gives for `term` among what the app carries."""
    return session.execute_script(
        "const dt = Array.from(document.querySelectorAll('#about dt')).find((d) => d.textContent === arguments[0]);"
        "return dt ? dt.nextElementSibling.textContent : null;", term)


def user_agents_of_feed_requests():
    """The user agent of each request the site has had for the update feed, in order."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(SITE + "/_control/requests", timeout=30) as answer:
        return [r["headers"].get("User-Agent") for r in json.load(answer)["requests"]
                if r["path"] == "/launcher/latest.json"]


class Demo:
    """scripts/run.sh started by WebDriver with the demo's folders in `folder`, on the session bus at
    `bus`, for a user whose home is a new folder with nothing in it."""

    def __init__(self, webdriver_url, folder, bus):
        self.url, self.driver_pid = webdriver_url
        self.sessions = []
        self.home = folder / "demo-home"
        self.data = folder / "demo-data"
        self.layout = self.data / "kemroapp-quib"
        self.user_home = folder / "user-home"
        self.user_home.mkdir()
        self.output = folder / "run-output.txt"
        self.status = folder / "run-status"
        self.mark = uuid.uuid4().hex
        self.bus = bus
        self.env = {"HOME": self.user_home, "DBUS_SESSION_BUS_ADDRESS": bus, MARK: self.mark}
        self.wrapper = self.script(folder / "run-demo.sh", {"QUIB_DEMO_BUILD": BUILD_DIR, "QUIB_DEMO_HOME": self.home,
                                                           "QUIB_DEMO_DATA": self.data},
                                   f'{shlex.quote(str(RUN))} "$@" >>{shlex.quote(str(self.output))} 2>&1\n'
                                   f"echo $? >{shlex.quote(str(self.status))}\n")

    def script(self, path, exports, body):
        """A small script that sets this demo's user up and runs `body`."""
        exports = {**self.env, **exports}
        path.write_text("#!/bin/sh\n" + "".join(f"unset {name}\n" for name in USER_FOLDERS)
                        + "".join(f"export {k}={shlex.quote(str(v))}\n" for k, v in exports.items()) + body)
        path.chmod(0o755)
        return path

    def said(self):
        return self.output.read_text(errors="replace") if self.output.exists() else ""

    def session(self, program, driver=None):
        """A WebDriver session on `program` and the process id of what the driver started; the demo's
        own driver unless `driver` (its address and process id) names another."""
        url, driver_pid = driver or (self.url, self.driver_pid)
        options = webdriver.WebKitGTKOptions()
        options.binary_location = str(program)
        options.add_argument("--automation")
        options.set_capability("browserName", PROGRAM)
        before = set(children_of(driver_pid))
        previous = RemoteConnection.get_timeout()
        RemoteConnection.set_timeout(START_SECONDS)
        try:
            session = webdriver.Remote(command_executor=url, options=options)
        finally:
            RemoteConnection.set_timeout(previous)
        session.set_script_timeout(20)
        # Ended when the test ends, however it ends: a driver keeps one session at a time, and one left
        # open would refuse every later test its own.
        self.sessions.append(session)
        (started,) = [pid for pid in children_of(driver_pid) if pid not in before]
        return session, started

    def start(self):
        """A session on the launcher run.sh started, and run.sh's process id."""
        self.status.unlink(missing_ok=True)
        session, wrapper = self.session(self.wrapper)
        (run_pid,) = wait_for(lambda: children_of(wrapper), what="run.sh")
        return session, run_pid

    def ended_with(self):
        """run.sh's exit status, once it has ended."""
        return int(wait_for(lambda: self.status.exists() and self.status.read_text().strip(), timeout=120,
                            what="run.sh to end"))


def check_the_page(demo, session, run_pid):
    """The launcher's page as a new user sees it first; gives the launcher's process id."""
    wait_for_bridge(session)
    wait_for(lambda: corners(session) == [["voice-notes", "New"], ["weather-desk", "Update available"]], timeout=120,
             what="the New corner of Voice Notes and the Update corner of Weather Desk")
    wait_for(lambda: banner(session), timeout=120, what="the launcher's update banner")
    assert banner(session) == "Kemro App Quib 0.1.6 is ready."
    log = demo.home / ".kemroapps" / "launcher.log"
    assert "update check failed" not in (log.read_text() if log.exists() else "")
    # The launcher runs from the demo's install layout, which it found through XDG_DATA_HOME: its
    # desktop entry went there too.
    (launcher,) = [pid for pid in children_of(run_pid) if pid in running((demo.layout / "0.1.5" / PROGRAM), demo.mark)]
    assert os.readlink(demo.layout / "current") == "0.1.5"
    entry = (demo.data / "applications" / "quib.kemroapp.launcher.desktop").read_text()
    assert str(demo.layout / "current" / PROGRAM) in entry
    return launcher


def end_run(demo, session, run_pid):
    """Waits for run.sh to end (it has been told to), ends the driver's session, and checks that no
    process run.sh started is left, and that nothing of the demo is in the user's own home."""
    wait_for(lambda: not alive(run_pid), timeout=120, what="run.sh to end")
    with contextlib.suppress(Exception):
        session.quit()
    wait_for(lambda: not marked(demo.mark), timeout=30, what="every process run.sh started to end")
    assert sorted(demo.user_home.rglob("*")) == []


def test_the_run_command_twice_on_a_fresh_home_of_a_busy_machine(webdriver_url, second_webdriver_url, busy_machine,
                                                                   tmp_path, private_bus):
    assert LAUNCHER.exists() and KEY.exists(), f"{BUILD_DIR} is not a finished test build with its update key"
    demo = Demo(webdriver_url, tmp_path, private_bus)
    watcher = None
    try:
        # The first run lays the new home out, on a desktop with no tray.
        session, run_pid = demo.start()
        launcher = check_the_page(demo, session, run_pid)
        assert len(marked(demo.mark)) >= 5   # run.sh, the two stand-ins, the launcher and its watch at least
        # "Start with the computer" writes its login entry into the demo's configuration folder.
        assert invoke(session, "settings_write", {"next": {"autostart": True}})["ok"]
        login = demo.data / "config" / "autostart" / "quib.kemroapp.launcher.desktop"
        # It starts the launcher through the install's `current`, as the desktop entry does.
        assert str(demo.layout / "current" / PROGRAM) in wait_for(lambda: login.exists() and login.read_text(),
                                                                what="the login entry")
        # Without a tray nothing could bring a hidden window back: closing it ends the launcher, and
        # the demo with it (the driver may hear of the window's end before its answer).
        with contextlib.suppress(WebDriverException):
            session.close()
        wait_for(lambda: not alive(launcher), what="the launcher to end")
        assert demo.ended_with() == 0
        end_run(demo, session, run_pid)
        assert (demo.home / "kemroapps" / "weather-desk").is_dir()
        assert demo.said().strip().splitlines()[-1] == (
            "run: the launcher has ended; the demo stops its apps and both stand-ins")

        # The second run on the same home, on a desktop with a tray, shows the same, and installs the
        # launcher's update.
        watcher = start_watcher(private_bus)
        session, run_pid = demo.start()
        old = check_the_page(demo, session, run_pid)
        session.execute_script("document.getElementById('update-go').click();")
        new_program = demo.layout / "0.1.6" / PROGRAM
        wait_for(lambda: running(new_program, demo.mark), timeout=300, what="the launcher to restart as 0.1.6")
        wait_for(lambda: not alive(old), timeout=60, what="the old launcher to end")
        assert os.readlink(demo.layout / "current") == "0.1.6"
        (new,) = running(new_program, demo.mark)
        # The demo goes on with the restarted launcher until it ends.
        wait_for(lambda: "run: the launcher restarted as version 0.1.6" in demo.said(), timeout=60,
                 what="run.sh to take up the restarted launcher")
        assert alive(run_pid)
        # It asks the feed as the version it is, and the feed has nothing newer for it, so its tray
        # offers no update.
        wait_for(lambda: "kemroapp-quib-launcher/0.1.6" in user_agents_of_feed_requests(), timeout=60,
                 what="the new launcher's update check")
        tray = Tray(private_bus).wait_for_item_of(new)
        tray.wait_for_menu(lambda menu: menu == NOTHING_RUNNING, "the restarted launcher's menu")

        # The installed update says 0.1.6 everywhere, and a second press changes nothing: seen on a
        # launcher of the demo's own install started beside it.
        beside = demo.script(tmp_path / "beside.sh", {
            "QUIB_LAUNCHER_HOME": demo.home, "XDG_DATA_HOME": demo.data, "XDG_CONFIG_HOME": demo.data / "config",
            "XDG_CACHE_HOME": demo.data / "cache", "XDG_RUNTIME_DIR": demo.data / "runtime",
            "QUIB_TEST_UPDATE_CA": demo.data / "feed-tls" / "ca.pem"},
            f'exec {shlex.quote(str(demo.layout / "current" / PROGRAM))} "$@"\n')
        second, started = demo.session(beside, second_webdriver_url)
        second.program_pids = [started]
        try:
            wait_for_bridge(second)
            assert invoke(second, "about_info")["value"]["version"] == "0.1.6"
            assert invoke(second, "launcher_info")["value"]["version"] == "0.1.6"
            second.execute_script("document.querySelector('.view-button[data-view=settings]').click();")
            wait_for(lambda: settings_fact(second, "Launcher") == "0.1.6", what="Settings to give the version")
            assert invoke(second, "update_pending") == {"ok": True, "value": None}
            assert banner(second) is None
            assert invoke(second, "update_look") == {"ok": True, "value": None}
            assert invoke(second, "update_install") == {"ok": False, "error": NEWEST}
        finally:
            end_session(second)
        assert alive(new) and alive(run_pid)
        assert os.readlink(demo.layout / "current") == "0.1.6"

        # Quit in the tray ends the launcher the user sees, and the demo with it.
        tray.click("Quit")
        assert demo.ended_with() == 0
        end_run(demo, session, run_pid)
        said = demo.said()
        assert "Traceback" not in said, said
        assert not [line for line in said.splitlines() if line.startswith("run: ") and "could not" in line], said
        assert said.count("run: starting the launcher 0.1.5") == 2, said
    except AssertionError as failure:
        raise AssertionError(f"{failure}\nrun.sh said:\n{demo.said()}") from failure
    finally:
        for pid in marked(demo.mark):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        for session in demo.sessions:
            with contextlib.suppress(Exception):
                session.quit()
        if watcher:
            end_process(watcher)


def test_a_first_look_that_did_not_work_is_tried_again_and_a_taken_port_is_named(private_bus, tmp_path):
    assert LAUNCHER.exists() and KEY.exists(), f"{BUILD_DIR} is not a finished test build with its update key"
    home, data, output = tmp_path / "demo-home", tmp_path / "demo-data", tmp_path / "run-output.txt"
    user_home = tmp_path / "user-home"
    user_home.mkdir()
    mark = uuid.uuid4().hex
    env = {k: v for k, v in os.environ.items() if k not in USER_FOLDERS}
    env.update(QUIB_DEMO_BUILD=str(BUILD_DIR), QUIB_DEMO_HOME=str(home), QUIB_DEMO_DATA=str(data), HOME=str(user_home),
               DBUS_SESSION_BUS_ADDRESS=private_bus, **{MARK: mark})
    settings = home / ".kemroapps"

    def said():
        return output.read_text(errors="replace") if output.exists() else ""

    def run_until_the_launcher_is_up():
        with output.open("a") as out:
            run = subprocess.Popen([str(RUN)], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        wait_for(lambda: running(data / "kemroapp-quib" / "0.1.5" / PROGRAM, mark) or run.poll() is not None,
                 timeout=START_SECONDS, what="the launcher")
        assert run.poll() is None, said()
        return run

    def stop(run):
        """Ctrl+C: the demo ends, leaves nothing running and nothing in the user's home."""
        run.send_signal(signal.SIGINT)
        assert run.wait(timeout=120) == 130
        wait_for(lambda: not marked(mark), timeout=30, what="every process run.sh started to end")
        assert sorted(user_home.rglob("*")) == []

    try:
        # The first run cannot plant Weather Desk (the engine is told to refuse installs in this home):
        # the demo starts all the same, says so, and leaves the first look to be done again.
        settings.mkdir(parents=True)
        (settings / "standin-fault.json").write_text('{"install": "refuse"}')
        run = run_until_the_launcher_is_up()
        assert "run: Weather Desk could not be planted ahead" in said()
        # The launcher's own first look records every card it is shown, Voice Notes among them.
        launcher_json = settings / "launcher.json"
        wait_for(lambda: launcher_json.exists() and "voice-notes" in (json.loads(launcher_json.read_text())["seen"] or {}),
                 timeout=120, what="the launcher's first look")
        stop(run)
        assert not (settings / "demo-first-look").exists()

        # The next run plants it and writes the catalogue as seen before Voice Notes came, and is done.
        (settings / "standin-fault.json").unlink()
        run = run_until_the_launcher_is_up()
        assert (home / "kemroapps" / "weather-desk").is_dir()
        assert (settings / "demo-first-look").exists()
        seen = json.loads(launcher_json.read_text())["seen"]
        assert "voice-notes" not in seen and seen["weather-desk"] == "1.0.0"
        stop(run)
        assert said().count("could not be planted ahead") == 1

        # A demo on a port the demo needs: run.sh says which and starts nothing.
        with socket.socket() as taken:
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(("127.0.0.1", 47813))
            taken.listen()
            refused = subprocess.run([str(RUN)], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                     timeout=300)
        assert refused.returncode == 1
        assert refused.stderr.strip().splitlines()[-1] == (
            "run: port 47813 on 127.0.0.1 is taken (is another demo still running?). Stop it and run again.")
        assert not marked(mark)
    except AssertionError as failure:
        raise AssertionError(f"{failure}\nrun.sh said:\n{said()}") from failure
    finally:
        for pid in marked(mark):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
