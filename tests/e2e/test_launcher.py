"""The launcher itself end to end: start-up, the setup hook, the shared state and the commands the
dispatcher answers itself, on the real binary with a throwaway launcher home."""

import json
import os
import pathlib
import re
import subprocess

import pytest

from quib_e2e import (LAUNCHER, REPO, WINDOWED, ApplicationRelay, alive, bus_owner_pid, copy_program, end_process,
                      end_session, invoke, read_records, recording_opener, wait_for, wait_for_bridge)

MISSING_PYTHON = ("The Python this app carries is missing from {}. "
                  "The download is damaged; install the launcher again.")

pytestmark = pytest.mark.skipif(not LAUNCHER.exists(), reason=f"{LAUNCHER} is not built")

STAMP = {"target": "x86_64-unknown-linux-gnu", "python": "3.11.2", "quib": "0.9.1",
         "quibFrom": "git 1a2b3c", "files": 1234, "bytes": 56789}


@pytest.fixture
def installed(tmp_path):
    """The launcher laid out as a package lays it out: the program, and beside it the folder
    runtime/ with the interpreter and runtime.json."""
    folder = tmp_path / "package"
    (folder / "runtime" / "bin").mkdir(parents=True)
    (folder / "runtime" / "bin" / "python3.11").symlink_to("/usr/bin/python3")
    (folder / "runtime" / "runtime.json").write_text(json.dumps(STAMP))
    return copy_program(folder)


def invoke_text(session, name, args=None):
    """The answer as the page received it, written back as JSON text inside the page: the WebDriver
    transport itself does not keep the order of an object's keys."""
    text = session.execute_async_script(
        """
        const done = arguments[arguments.length - 1];
        window.__QUIB__.invoke(arguments[0], arguments[1]).then(
          (value) => done(JSON.stringify(value)), (error) => done(JSON.stringify({failed: error})));
        """, name, args)
    return json.loads(text)


# Ends a launcher started under automation (its main window only hides when closed).
end_program = end_session


def open_launcher(launch, program, home, args=(), env=None):
    session = launch(program, args, env={"QUIB_LAUNCHER_HOME": str(home), **(env or {})})
    wait_for_bridge(session)
    return session


def test_the_main_window_shows_our_page_with_the_launcher_facts(launch, installed, home):
    session = open_launcher(launch, installed, home)
    assert session.title == "Kemro App Quib"
    assert session.current_url.endswith("/index.html")
    facts = invoke_text(session, "launcher_info")
    assert list(facts) == ["version", "quib", "quibFrom", "pythonPath", "python", "target", "runtimeFiles",
                           "runtimeBytes", "appsDir", "configDir", "catalog", "site"]
    assert facts["version"] == "0.1.5"
    assert (facts["quib"], facts["quibFrom"], facts["python"], facts["target"]) == (
        STAMP["quib"], STAMP["quibFrom"], STAMP["python"], STAMP["target"])
    assert (facts["runtimeFiles"], facts["runtimeBytes"]) == (STAMP["files"], STAMP["bytes"])
    assert facts["pythonPath"] == str(installed.parent / "runtime" / "bin" / "python3.11")
    assert facts["configDir"] == str(home / ".kemroapps")
    assert facts["appsDir"] == str(home / "kemroapps")
    assert facts["catalog"] == facts["site"] + "/manifests/"


def test_a_link_on_the_command_line_waits_for_the_page(launch, installed, home):
    session = open_launcher(launch, installed, home,
                            ["kemroquib://install/first", "KEMROQUIB://install/upper", "kemroquib://install/wiki-notes"])
    # The page takes the link once it has booted (there is no catalogue here, so the card is named by
    # its id): the last accepted link of the command line, taken once.
    wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"), what="the page's boot")
    assert session.execute_script(
        "return [document.getElementById('card').open, document.getElementById('card-name').textContent]"
    ) == [True, "wiki-notes"]
    assert invoke(session, "take_deep_link") == {"ok": True, "value": None}


def test_settings_are_saved_exactly_and_survive_a_restart(launch, installed, home):
    session = open_launcher(launch, installed, home)
    assert list(invoke_text(session, "settings_read").items()) == [
        ("autostart", False), ("quibOnPath", False), ("manualBase", None), ("openInBrowser", False),
        ("seen", None), ("dismissedUpdate", None)]
    written = invoke_text(session, "settings_write", {"next": {"openInBrowser": True, "manualBase": "",
                                                               "seen": {"x": "1"}, "dismissedUpdate": "9"}})
    assert list(written.items()) == [("autostart", False), ("quibOnPath", False), ("manualBase", ""),
                                     ("openInBrowser", True), ("seen", None), ("dismissedUpdate", None)]
    assert (home / ".kemroapps" / "launcher.json").read_text() == (
        '{\n  "autostart": false,\n  "quibOnPath": false,\n  "manualBase": "",\n'
        '  "openInBrowser": true,\n  "seen": null,\n  "dismissedUpdate": null\n}\n')
    end_program(session)

    again = open_launcher(launch, installed, home)
    assert invoke(again, "settings_read")["value"]["openInBrowser"] is True


def test_a_start_clears_saves_cut_short_and_reads_a_file_an_editor_marked(launch, installed, home):
    settings = home / ".kemroapps"
    settings.mkdir()
    # An editor put a byte-order mark before the JSON; saves of a run that was killed left their
    # temporary files beside it.
    (settings / "launcher.json").write_bytes(b'\xef\xbb\xbf{"openInBrowser": true, "manualBase": "kept"}')
    stale = [".launcher.json.tmp-123", ".windows.json.tmp-9"]
    others = ["notes.tmp-1", ".notes.tmp-1a"]
    hour_ago = os.path.getmtime(settings / "launcher.json") - 3600
    for name in stale + others:
        (settings / name).write_text("{")
        os.utime(settings / name, (hour_ago, hour_ago))

    session = open_launcher(launch, installed, home)
    value = invoke(session, "settings_read")["value"]
    assert (value["openInBrowser"], value["manualBase"]) == (True, "kept")
    left = {p.name for p in settings.iterdir()}
    assert not left & set(stale)
    assert left >= set(others)

    # The next save keeps what the user had, and writes no mark.
    written = invoke(session, "settings_write", {"next": {"openInBrowser": True, "manualBase": "kept",
                                                           "autostart": False}})
    assert written["ok"], written
    assert (settings / "launcher.json").read_bytes().startswith(b'{\n  "autostart": false')
    assert json.loads((settings / "launcher.json").read_text())["manualBase"] == "kept"


def test_argument_errors_and_commands_not_built_yet_run_nothing(launch, installed, home):
    session = open_launcher(launch, installed, home)
    bad = invoke(session, "quib_log", {"id": "demo", "lines": -1})
    assert not bad["ok"] and "lines" in bad["error"] and "quib_log" in bad["error"]
    missing = invoke(session, "settings_write", {})
    assert not missing["ok"] and "next" in missing["error"]
    assert not (home / ".kemroapps" / "launcher.json").exists()
    unknown = invoke(session, "Launcher_info")
    assert unknown == {"ok": False, "error": "There is no command named Launcher_info."}


def test_a_command_name_is_compared_whole_so_a_nul_byte_in_it_names_no_command(launch, installed, home):
    session = open_launcher(launch, installed, home)
    for name in ("launcher_info\u0000", "quib_list\u0000", "launcher_info\u0000x", "\u0000launcher_info"):
        assert invoke(session, name) == {"ok": False, "error": f"There is no command named {name}."}, repr(name)
    # The bridge itself still serves the name without the byte.
    assert invoke(session, "launcher_info")["ok"]


def test_arguments_past_the_limit_are_refused_before_anything_reads_them(launch, installed, home):
    session = open_launcher(launch, installed, home)
    settings = invoke(session, "settings_read")["value"]
    huge = dict(settings, manualBase="http://" + "x" * (5 << 20) + "/v1")
    # The refusal names the argument that takes the most of them, never what it holds.
    assert invoke(session, "settings_write", {"next": huge}) == {
        "ok": False, "error": "The argument next of settings_write is not valid: it is too long."}
    assert invoke(session, "quib_comment", {"id": "weather-desk", "text": "y" * (5 << 20)}) == {
        "ok": False, "error": "The argument text of quib_comment is not valid: it is too long."}
    # A key that is no argument name is not repeated either.
    assert invoke(session, "quib_comment", {"id": "weather-desk", "a secret?": "y" * (5 << 20)}) == {
        "ok": False, "error": "The arguments of quib_comment are too long."}
    # Under the limit in characters but over it in bytes: the native side refuses it in the same words.
    euros = dict(settings, manualBase="\u20ac" * (2 << 20))
    assert invoke(session, "settings_write", {"next": euros}) == {
        "ok": False, "error": "The argument next of settings_write is not valid: it is too long."}
    assert invoke(session, "settings_read")["value"] == settings
    # Arguments under the limit are read by the command as usual.
    big = dict(settings, manualBase="http://" + "x" * (3 << 20) + "/v1")
    assert invoke(session, "settings_write", {"next": big})["ok"]
    assert invoke(session, "settings_read")["value"]["manualBase"] == big["manualBase"]
    assert invoke(session, "launcher_info")["ok"]


def test_the_app_log_and_the_device_on_file(launch, installed, home, update_feed):
    session = open_launcher(launch, installed, home)
    log = home / "kemroapps" / "demo" / "quib.log"
    assert invoke(session, "quib_log", {"id": "demo"}) == {
        "ok": False, "error": f"There is no log at {log} yet. The app has not been started on this computer."}
    log.parent.mkdir(parents=True)
    log.write_bytes(b"one\r\ntwo\nthree\n")
    assert invoke(session, "quib_log", {"id": "demo", "lines": 2}) == {"ok": True, "value": "two\nthree"}
    assert invoke(session, "quib_log", {"id": "../demo"}) == {"ok": False, "error": "../demo is not an app id."}
    for dots in (".", ".."):
        assert invoke(session, "quib_log", {"id": dots}) == {"ok": False, "error": f"{dots} is not an app id."}
    # A NUL or another control character names no app's folder; the refusal shows it as U+FFFD.
    assert invoke(session, "quib_log", {"id": "demo\u0000x"}) == {
        "ok": False, "error": "demo\ufffdx is not an app id."}
    assert invoke(session, "quib_log", {"id": "demo\u001b[2J"}) == {
        "ok": False, "error": "demo\ufffd[2J is not an app id."}
    # The empty id reads the apps folder's own quib.log.
    own = home / "kemroapps" / "quib.log"
    assert invoke(session, "quib_log", {"id": ""}) == {
        "ok": False, "error": f"There is no log at {own} yet. The app has not been started on this computer."}
    own.write_bytes(b"planted demo\nstarted demo\n")
    assert invoke(session, "quib_log", {"id": "", "lines": 1}) == {"ok": True, "value": "started demo"}
    # A log linked to the device's record is no log: the key never reaches the page.
    record = home / ".kemroapps" / "device.json"
    record.parent.mkdir(exist_ok=True)
    record.write_text('{"base": "http://127.0.0.1:9/v1", "key": "kemro-secret-key"}')
    linked = home / "kemroapps" / "linked" / "quib.log"
    linked.parent.mkdir()
    linked.symlink_to(record)
    answer = invoke(session, "quib_log", {"id": "linked"})
    assert answer == {"ok": False, "error": f"There is no log at {linked} yet. The app has not been started on this computer."}
    record.unlink()

    assert list(invoke_text(session, "device_current").items()) == [("base", None), ("configured", False)]
    # The main page's own reads at start may have made the folder already.
    (home / ".kemroapps").mkdir(exist_ok=True)
    (home / ".kemroapps" / "device.json").write_text('{"base": "http://127.0.0.1:9/v1"}')
    assert invoke(session, "device_current")["value"] == {"base": "http://127.0.0.1:9/v1", "configured": True}
    # The update check at start asked the harness's feed, found nothing newer and wrote nothing down:
    # there is no log.
    wait_for(update_feed.feed_requests, what="the update check at start")
    assert invoke(session, "update_look") == {"ok": True, "value": None}
    assert not (home / ".kemroapps" / "launcher.log").exists()
    assert invoke(session, "open_log") == {
        "ok": False, "error": "The launcher has not had to write anything down yet, so there is no log."}
    assert invoke(session, "open_app_windows") == {"ok": True, "value": []}


def test_the_built_in_feed_is_asked_over_https_and_offers_what_the_site_offers(launch, installed, home, update_feed):
    # The test build's own feed address is the stand-in's https port (nothing in the environment
    # names another); the launcher trusts the harness's CA, finds nothing newer and writes nothing.
    session = open_launcher(launch, installed, home)
    wait_for(update_feed.feed_requests, what="the update check at start")
    assert invoke(session, "update_look") == {"ok": True, "value": None}
    assert not session.execute_script("return !document.getElementById('update-banner').hidden")

    update_feed.offer("0.1.6")
    assert invoke(session, "update_look") == {"ok": True, "value": {
        "version": "0.1.6", "notes": "Kemro App Quib 0.1.6: small mends.", "date": "2026-12-01 9:30:00.0 +00:00:00"}}
    wait_for(lambda: session.execute_script("return !document.getElementById('update-banner').hidden"),
             what="the update banner")
    assert {r["headers"]["User-Agent"] for r in update_feed.feed_requests()} == {"kemroapp-quib-launcher/0.1.5"}
    assert not (home / ".kemroapps" / "launcher.log").exists()
    end_session(session)


def test_open_log_asks_the_file_manager_and_answers_the_path_at_once(launch, installed, home, private_bus, tmp_path):
    log = home / ".kemroapps" / "launcher.log"
    log.parent.mkdir()
    log.write_text("an update check failed\n")
    # The desktop's program for folders writes down what it is given.
    desktop, opened = recording_opener(tmp_path, schemes=(), mime_types=("inode/directory",))
    session = open_launcher(launch, installed, home, env={"DBUS_SESSION_BUS_ADDRESS": private_bus, **desktop})

    record = tmp_path / "shown.jsonl"
    manager = subprocess.Popen(["/usr/bin/python3", str(REPO / "tests" / "e2e" / "fake_file_manager.py"), str(record)],
                               env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=private_bus),
                               stdout=subprocess.PIPE, text=True)
    try:
        assert manager.stdout.readline().strip() == "ready"
        assert invoke(session, "open_log") == {"ok": True, "value": str(log)}
        shown = wait_for(lambda: read_records(record), what="the file manager to be asked")
        assert shown == [{"method": "ShowItems", "uris": [log.as_uri()], "startup_id": ""}]
    finally:
        end_process(manager)
        manager.stdout.close()

    # No file manager on the bus: the folder opens with the desktop's program for folders.
    assert invoke(session, "open_log") == {"ok": True, "value": str(log)}
    assert wait_for(lambda: opened.exists() and opened.read_text().splitlines(),
                    what="the folder to open") == [str(log.parent)]

    # Nothing left to show it with: the page still has its answer at once, before the desktop has
    # said that it failed.
    (tmp_path / "record-url.sh").unlink()
    assert invoke(session, "open_log") == {"ok": True, "value": str(log)}
    assert read_records(record) == shown
    assert opened.read_text().splitlines() == [str(log.parent)]


def test_closing_the_main_window_hides_it_and_the_launcher_lives_on(launch, installed, home):
    session = open_launcher(launch, installed, home)
    handle = session.current_window_handle
    session.close()
    assert all(alive(pid) for pid in session.program_pids)
    # The window is still there, hidden with its page: a destroyed one would leave no handle.
    assert handle in session.window_handles


def test_two_first_starts_at_once_end_as_one_launcher(start_plain, private_bus, installed, home):
    # Each may find no launcher on the bus yet and load its windowed part; the application's own
    # registration then decides, and the one that lost hands over to the other and ends.
    env = {"DBUS_SESSION_BUS_ADDRESS": private_bus, "QUIB_LAUNCHER_HOME": str(home)}
    starts = [start_plain(installed, env=env) for _ in range(2)]
    ended = wait_for(lambda: [start for start in starts if start.poll() is not None], timeout=60,
                     what="one of the two starts to end")
    assert [start.returncode for start in ended] == [0], ended[0].stderr.read()
    (running,) = [start for start in starts if start.poll() is None]
    wait_for(lambda: bus_owner_pid(private_bus) == running.pid, what="the running launcher on the bus")


def test_a_missing_interpreter_stops_the_start(start_plain, private_bus, installed):
    runtime = installed.parent / "runtime"
    (runtime / "bin" / "python3.11").unlink()
    process = start_plain(installed, env={"DBUS_SESSION_BUS_ADDRESS": private_bus})
    _, stderr = process.communicate(timeout=60)
    assert process.returncode != 0
    assert MISSING_PYTHON.format(runtime) in stderr


# What a start that only hands over must never load: GTK, WebKit and the windowed part that brings them.
WINDOWED_LIBRARIES = ("libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so",
                      WINDOWED.name)


def loaded_libraries(log_folder):
    """The file names of every library a program loaded, linked or opened later, from the dynamic
    loader's own account (LD_DEBUG=files, written to log_folder/loaded.PID)."""
    names = set()
    for log in log_folder.glob("loaded.*"):
        names.update(pathlib.Path(m).name for m in re.findall(r"\sfile=(\S+) \[\d+\];", log.read_text()))
    return names


def x_window(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


def test_a_second_start_hands_over_and_exits(launch, private_bus, installed, home, tmp_path):
    # The first start holds the launcher's name on the test's bus through the relay (a launcher under
    # WebDriver takes no name itself), so that its page can be watched.
    session = open_launcher(launch, installed, home, env={"DBUS_SESSION_BUS_ADDRESS": private_bus})
    relay = ApplicationRelay(private_bus, session.program_pids[0])
    try:
        # Once booted, the page leaves a link it hears of waiting for whoever takes it.
        wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"), timeout=60,
                 what="the page's boot")
        session.execute_script(
            "window.seenLinks = [];"
            "window.__QUIB__.listen('deep-link:install', (event) => window.seenLinks.push(event.payload));")
        (window,) = x_window("search", "--all", "--onlyvisible", "--pid", str(session.program_pids[0]),
                             "--name", "^Kemro App Quib$")
        (root,) = x_window("search", "--maxdepth", "0", "")
        # A start with a link, and a plain start: each ends at once, having loaded neither GTK nor
        # WebKit; the running launcher handles the link once and brings its window forward each time.
        for number, (args, pending) in enumerate([(["kemroquib://install/wiki-notes"], "wiki-notes"), ([], None)]):
            subprocess.run(["xdotool", "windowfocus", "--sync", root], check=True, timeout=30)
            assert x_window("getwindowfocus") != [window]
            log = tmp_path / f"second-{number}"
            log.mkdir()
            second = subprocess.run(
                [str(installed), *args], cwd=tmp_path, capture_output=True, text=True, timeout=60,
                env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=private_bus, QUIB_LAUNCHER_HOME=str(home),
                         DESKTOP_STARTUP_ID=f"quib-test-{number}_TIME0", LD_DEBUG="files",
                         LD_DEBUG_OUTPUT=str(log / "loaded")))
            assert second.returncode == 0, second.stderr
            assert relay.calls.count(("org.gtk.Application", "CommandLine")) == number + 1
            handed = relay.command_lines[number]
            assert bytes(handed["cwd"]).rstrip(b"\0") == bytes(tmp_path)
            assert handed["desktop-startup-id"] == f"quib-test-{number}_TIME0"
            # An answer reaches the page after every event sent before it: by then the page has
            # heard of the link as often as the launcher handled it.
            assert invoke(session, "take_deep_link") == {"ok": True, "value": pending}
            assert session.execute_script("return window.seenLinks") == ["wiki-notes"]
            wait_for(lambda: x_window("getwindowfocus") == [window], what="the main window to come forward")
            loaded = loaded_libraries(log)
            assert "libgio-2.0.so.0" in loaded   # the loader's account is there to be read
            assert not [name for name in loaded if name.startswith(WINDOWED_LIBRARIES)], sorted(loaded)
        assert all(alive(pid) for pid in session.program_pids)
    finally:
        relay.close()
