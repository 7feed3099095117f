"""The README's run command end to end, as a user runs it: scripts/run.sh twice in a row on a fresh demo
home, on a machine kept busy (one spinning process per processor), with the test build already made
(QUIB_DEMO_BUILD). Each run's launcher shows the catalogue's New corner (Voice Notes) and Update corner
(Weather Desk) and the banner offering the launcher's own next version, and writes no failed update
check to its log; in the second, "Update and restart" installs that version into the demo's install
layout and the demo goes on with the launcher it restarted as. At the end nothing run.sh started is
left. WebDriver starts run.sh itself (through a small script that names the demo's folders), which hands
the driver's arguments to the launcher."""

import contextlib
import json
import os
import pathlib
import shlex
import signal
import socket
import subprocess
import sys
import uuid

import pytest
from selenium import webdriver
from selenium.webdriver.remote.remote_connection import RemoteConnection

from quib_e2e import BUILD_DIR, LAUNCHER, REPO, alive, children_of, wait_for, wait_for_bridge

RUN = REPO / "scripts" / "run.sh"
PROGRAM = LAUNCHER.name
KEY = BUILD_DIR / "keys" / "test-update.key"
# Every process of one demo carries this variable (run.sh, the stand-ins, the launcher, its engine
# runs and the apps inherit it), so that the test can tell them all apart from anything else.
MARK = "QUIB_DEMO_TEST_MARK"
# On a busy machine run.sh takes a while before the launcher is up: its setup check, the install
# layout, the stand-ins and the planting of Weather Desk come first.
START_SECONDS = 300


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


class Demo:
    """scripts/run.sh started by WebDriver with the demo's folders in `folder`."""

    def __init__(self, webdriver_url, folder):
        self.url, self.driver_pid = webdriver_url
        self.home = folder / "demo-home"
        self.data = folder / "demo-data"
        self.layout = self.data / "kemroapp-quib"
        self.output = folder / "run-output.txt"
        self.mark = uuid.uuid4().hex
        self.wrapper = folder / "run-demo.sh"
        exports = {"QUIB_DEMO_BUILD": BUILD_DIR, "QUIB_DEMO_HOME": self.home, "QUIB_DEMO_DATA": self.data,
                   MARK: self.mark}
        self.wrapper.write_text("#!/bin/sh\n" + "".join(f"export {k}={shlex.quote(str(v))}\n" for k, v in exports.items())
                                + f'exec {shlex.quote(str(RUN))} "$@" >>{shlex.quote(str(self.output))} 2>&1\n')
        self.wrapper.chmod(0o755)

    def said(self):
        return self.output.read_text(errors="replace") if self.output.exists() else ""

    def start(self):
        """A session on the launcher run.sh started, and run.sh's process id."""
        options = webdriver.WebKitGTKOptions()
        options.binary_location = str(self.wrapper)
        options.add_argument("--automation")
        options.set_capability("browserName", PROGRAM)
        before = set(children_of(self.driver_pid))
        previous = RemoteConnection.get_timeout()
        RemoteConnection.set_timeout(START_SECONDS)
        try:
            session = webdriver.Remote(command_executor=self.url, options=options)
        finally:
            RemoteConnection.set_timeout(previous)
        session.set_script_timeout(20)
        (run_pid,) = [pid for pid in children_of(self.driver_pid) if pid not in before]
        return session, run_pid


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
    process run.sh started is left."""
    wait_for(lambda: not alive(run_pid), timeout=120, what="run.sh to end")
    with contextlib.suppress(Exception):
        session.quit()
    wait_for(lambda: not marked(demo.mark), timeout=30, what="every process run.sh started to end")


def test_the_run_command_twice_on_a_fresh_home_of_a_busy_machine(webdriver_url, busy_machine, tmp_path):
    assert LAUNCHER.exists() and KEY.exists(), f"{BUILD_DIR} is not a finished test build with its update key"
    demo = Demo(webdriver_url, tmp_path)
    try:
        # The first run lays the new home out; Ctrl+C or SIGTERM to run.sh ends the demo.
        session, run_pid = demo.start()
        check_the_page(demo, session, run_pid)
        assert len(marked(demo.mark)) >= 5   # run.sh, the two stand-ins, the launcher and its watch at least
        os.kill(run_pid, signal.SIGTERM)
        end_run(demo, session, run_pid)
        assert (demo.home / "kemroapps" / "weather-desk").is_dir()

        # The second run on the same home shows the same, and installs the launcher's update.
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
        os.kill(new, signal.SIGTERM)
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


def test_a_first_look_that_did_not_work_is_tried_again_and_a_taken_port_is_named(private_bus, tmp_path):
    assert LAUNCHER.exists() and KEY.exists(), f"{BUILD_DIR} is not a finished test build with its update key"
    home, data, output = tmp_path / "demo-home", tmp_path / "demo-data", tmp_path / "run-output.txt"
    mark = uuid.uuid4().hex
    env = dict(os.environ, QUIB_DEMO_BUILD=str(BUILD_DIR), QUIB_DEMO_HOME=str(home), QUIB_DEMO_DATA=str(data),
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
        run.send_signal(signal.SIGINT)
        assert run.wait(timeout=120) == 130
        wait_for(lambda: not marked(mark), timeout=30, what="every process run.sh started to end")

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
