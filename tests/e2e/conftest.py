"""Shared fixtures for the end-to-end tests: a display and a session bus, one WebKitWebDriver per
test run, programs started under automation (`launch`), plain starts (`start_plain`), private
session buses and small HTTP servers on 127.0.0.1. Every process a test starts is ended by its id
when the test ends."""

import contextlib
import json
import os
import pathlib
import shlex
import signal
import socket
import subprocess

import pytest
from selenium import webdriver
from selenium.webdriver.remote.remote_connection import RemoteConnection

from quib_e2e import (RUNTIME, UPDATE_CA_VARIABLE, CountingServer, children_of, end_process, end_session, feed_site,
                      free_port, start_bus, wait_for)

# A hang fails fast instead of holding the run.
RemoteConnection.set_timeout(30)


def pytest_configure(config):
    # Selenium's own WebKitGTK defaults carry a capability it then warns about itself.
    config.addinivalue_line("filterwarnings", "ignore:platform is not a w3c capability:DeprecationWarning")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A test that skips did not run, so here it fails: a missing build, a taken port or a catalogue
    that is not our stand-in says nothing about the launcher, and a run that skipped its way through
    must not pass. The reason it gave stays in the report."""
    outcome = yield
    report = outcome.get_result()
    if report.skipped and not hasattr(report, "wasxfail"):
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
        report.outcome = "failed"
        report.longrepr = f"skipped, which counts as a failure here: {reason}"


@pytest.fixture(scope="session")
def display_env():
    """An X display and a session bus for the whole run: the ones given (xvfb-run, dbus-run-session)
    or, when missing, an Xvfb and a bus of our own."""
    started = []
    env = {"NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11"}
    if not os.environ.get("DISPLAY"):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        started.append(xvfb)
        env["DISPLAY"] = f":{number}"
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        bus, address = start_bus()
        started.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
    saved = {key: os.environ.get(key) for key in env}
    os.environ.update(env)
    yield env
    for key, value in saved.items():
        if value is None:
            os.environ.pop(key, None)
        else:
            os.environ[key] = value
    for process in reversed(started):
        end_process(process)


@pytest.fixture(scope="module", autouse=True)
def update_feed(tmp_path_factory):
    """The update feed at the test build's built-in address (https on FEED_PORT) for one module's tests,
    offering nothing newer than the build, so that no launcher a test starts writes a failed check to
    its log or shows an update banner unless the test asks the feed for a newer version (the feed is
    set back after each test). Its CA is in QUIB_TEST_UPDATE_CA for every launcher the tests start. A
    module that serves the feed on that port itself replaces this fixture with one that gives None."""
    with feed_site(tmp_path_factory.mktemp("feed-tls")) as site:
        saved = os.environ.get(UPDATE_CA_VARIABLE)
        os.environ[UPDATE_CA_VARIABLE] = str(site.ca)
        try:
            yield site
        finally:
            if saved is None:
                os.environ.pop(UPDATE_CA_VARIABLE, None)
            else:
                os.environ[UPDATE_CA_VARIABLE] = saved


@pytest.fixture(autouse=True)
def feed_as_it_was(update_feed):
    """Sets the module's feed back after each test, so that a newer version one test asked for is not
    offered to the next."""
    yield update_feed
    if update_feed is not None:
        update_feed.reset()


@pytest.fixture
def private_bus(display_env):
    """A session bus of this test's own, so single-instance hand-over meets no other program."""
    bus, address = start_bus()
    yield address
    end_process(bus)


@contextlib.contextmanager
def webdriver_service():
    """A WebKitWebDriver of its own: its address and process id. It drives one session at a time."""
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def listening():
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
        return False

    try:
        wait_for(listening, what="WebKitWebDriver to listen")
        yield f"http://127.0.0.1:{port}", driver.pid
    finally:
        end_process(driver)


@pytest.fixture(scope="session")
def webdriver_url(display_env):
    with webdriver_service() as service:
        yield service


@pytest.fixture
def second_webdriver_url(display_env):
    """Another driver, for a test that drives a second program while the first one's session lasts."""
    with webdriver_service() as service:
        yield service


@pytest.fixture
def launch(webdriver_url, update_feed, tmp_path):
    """launch(binary, args=(), env=None) starts `binary` under automation and returns a WebDriver
    session on it. `env` is added to the program's environment (through a small wrapper script,
    since the driver starts the program with its own environment), after the CA of the harness's
    update feed."""
    url, driver_pid = webdriver_url
    sessions = []

    def start(binary, args=(), env=None):
        binary = pathlib.Path(binary)
        wrapper = tmp_path / f"start-{len(sessions)}.sh"
        env = {**({UPDATE_CA_VARIABLE: update_feed.ca} if update_feed else {}), **(env or {})}
        exports = "".join(f"export {key}={shlex.quote(str(value))}\n" for key, value in env.items())
        wrapper.write_text(f"#!/bin/sh\n{exports}exec {shlex.quote(str(binary))} \"$@\"\n")
        wrapper.chmod(0o755)
        options = webdriver.WebKitGTKOptions()
        options.binary_location = str(wrapper)
        options.add_argument("--automation")
        for arg in args:
            options.add_argument(arg)
        options.set_capability("browserName", binary.name)
        before = set(children_of(driver_pid))
        session = webdriver.Remote(command_executor=url, options=options)
        session.set_script_timeout(20)
        session.program_pids = [pid for pid in children_of(driver_pid) if pid not in before]
        sessions.append(session)
        return session

    yield start
    for session in sessions:
        end_session(session)


@pytest.fixture
def start_plain(display_env, update_feed, tmp_path):
    """start_plain(binary, args=(), env=None, cwd=None) starts `binary` without automation, with the
    CA of the harness's update feed; the process is ended when the test ends."""
    processes = []

    def start(binary, args=(), env=None, cwd=None):
        full_env = dict(os.environ)
        if update_feed:
            full_env[UPDATE_CA_VARIABLE] = str(update_feed.ca)
        full_env.update(env or {})
        process = subprocess.Popen([str(binary), *args], env=full_env, cwd=cwd or tmp_path,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        processes.append(process)
        return process

    yield start
    for process in processes:
        end_process(process)


@pytest.fixture
def http_page():
    server = CountingServer("<!doctype html><html><head><title>outside</title></head>"
                            "<body><p id='outside'>a page that is not ours</p></body></html>")
    yield server
    server.close()


@pytest.fixture
def home(tmp_path):
    """The launcher's home for one test. No app the engine started there outlives the test: apps run
    in sessions of their own, each ended by the id it recorded."""
    folder = tmp_path / "home"
    folder.mkdir()
    yield folder
    for run in (folder / "kemroapps").glob("*/quib-run.json"):
        with contextlib.suppress(OSError, ValueError, KeyError):
            os.killpg(json.loads(run.read_text())["pid"], signal.SIGKILL)


@pytest.fixture
def engine(home, site):
    """engine(*args): one run of the stand-in engine in the launcher's home, its JSON answer. The
    test module gives the `site` it talks to."""
    env = {key: value for key, value in os.environ.items() if not key.startswith("QUIB_STANDIN_")}
    env.update({"HOME": str(home), "QUIB_STANDIN_SITE": site, "PYTHONDONTWRITEBYTECODE": "1"})

    def run(*args):
        result = subprocess.run([str(RUNTIME / "bin" / "python3.11"), "-m", "quib.quib", "--no-update-check", *args,
                                 "--json"], capture_output=True, env=env, cwd=str(home), timeout=120)
        assert result.returncode == 0, result.stderr.decode()
        return json.loads(result.stdout)

    return run
