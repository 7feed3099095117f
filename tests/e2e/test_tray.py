"""The tray end to end, over the desktop's own protocol: the real launcher on the test's private
session bus registers its StatusNotifierItem with a watcher of the test's own (tray_watcher.py); the
test reads the menu with com.canonical.dbusmenu's GetLayout and chooses items with Event, as a
panel does. The apps are the stand-in engine's demo apps, planted and started for real."""

import contextlib
import json
import os
import pathlib
import re
import shutil
import signal
import struct
import subprocess

import pytest

from quib_e2e import (BUILD_DIR, LAUNCHER, REPO, RUNTIME, alive, children_of, copy_program, end_process, end_session,
                      free_port, invoke, package_with_engine, standin, wait_for, wait_for_bridge)
from tray_client import FIXED, NOTHING_RUNNING, Tray, start_watcher

PYTHON = RUNTIME / "bin" / "python3.11"
ICONS = BUILD_DIR / "icons"
WEATHER, VOICE = "weather-desk", "voice-notes"

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists() and ICONS.exists()),
                                reason=f"{LAUNCHER}, {RUNTIME} or {ICONS} is not built")


def app_menu(label, open_enabled=True, update=("Update", False)):
    return ("submenu", label, True, [("item", "Open", open_enabled), ("item", "Stop", True), ("item", *update)])


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def command_line(pid):
    with contextlib.suppress(OSError):
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
    return ""


def descendants_of(pid):
    found = []
    for child in children_of(pid):
        found += [child, *descendants_of(child)]
    return found


@pytest.fixture
def watcher(private_bus):
    process = start_watcher(private_bus)
    yield process
    end_process(process)


@pytest.fixture
def runtime_dir(tmp_path):
    """The user's runtime folder of the launcher, where the tray keeps its icon file."""
    folder = tmp_path / "run"
    folder.mkdir(mode=0o700)
    return folder


@pytest.fixture
def ports():
    return {WEATHER: free_port(), VOICE: free_port()}


@pytest.fixture
def site(ports):
    """The stand-in quib site on a free port, with the apps' usual ports moved to free ones."""
    moved = ",".join(f"{app}={port}" for app, port in ports.items())
    with standin("quib_site.py", "--app-ports", moved) as origin:
        yield origin


@pytest.fixture
def device(home):
    """The stand-in Kemro on a free port, on file in the launcher's home; its base address."""
    with standin("kemro_device.py") as base:
        (home / ".kemroapps").mkdir(exist_ok=True)
        (home / ".kemroapps" / "device.json").write_text(json.dumps({"base": base, "key": "kemro-demo-key"}))
        yield base


@pytest.fixture
def weather_running(engine):
    """weather-desk planted and started before the launcher starts: its port."""
    engine("install", WEATHER, "--yes")
    started = engine("start", WEATHER, "--python", str(PYTHON))
    assert started["started"], started
    return started["port"]


def lay_out(tmp_path, exit_file=None):
    """The launcher as a package lays it out, with the stand-in engine and the icons beside it. With
    `exit_file`, the program is a small script of the same name that runs the launcher and writes its
    exit status there (the WebDriver starts it, and keeps the status to itself)."""
    program = package_with_engine(tmp_path / "package")
    shutil.copytree(ICONS, program.parent / "icons")
    if exit_file is None:
        return program
    return lay_out_program(program, tmp_path, exit_file)


def lay_out_program(program, tmp_path, exit_file):
    """`program` run by a small script of the same name that writes its exit status to `exit_file`."""
    recorder = tmp_path / "recorder" / program.name
    recorder.parent.mkdir()
    recorder.write_text(f'#!/bin/sh\n"{program}" "$@"\necho $? > "{exit_file}"\n')
    recorder.chmod(0o755)
    return recorder


def hanging_pids(home):
    """The processes of the runs the fake engine left hanging (each run and a process of its group)."""
    return [int(hanging.suffix[1:]) for hanging in home.glob("hanging.*")]


@pytest.fixture
def start(launch, tmp_path, home, site, private_bus, runtime_dir):
    """start(program=None, watch=True): the launcher on the test's bus under WebDriver, its page
    ready; with a watcher on the bus, also its tray icon once it registered."""

    def run(program=None, watch=True):
        program = program or lay_out(tmp_path)
        env = {"QUIB_LAUNCHER_HOME": str(home), "QUIB_STANDIN_SITE": site, "DBUS_SESSION_BUS_ADDRESS": private_bus,
               "XDG_RUNTIME_DIR": str(runtime_dir)}
        session = launch(program, (), env=env)
        wait_for_bridge(session)
        return session, (Tray(private_bus).wait_for_item() if watch else None)

    return run


def listen_for_changes(session):
    session.execute_script("""
        window.__changes = [];
        window.__QUIB__.listen("apps:changed", (e) => window.__changes.push(e.payload));
    """)


def changes_heard(session):
    return session.execute_script("return window.__changes")


def test_the_menu_shows_the_running_apps_with_their_ports_and_follows_the_page(
        watcher, start, engine, device, ports, home, runtime_dir):
    session, tray = start()
    assert tray.prop("Title") == "Kemro App Quib"
    icon = pathlib.Path(tray.prop("IconName"))
    assert icon.parent.parent == runtime_dir and png_size(icon.read_bytes()) == (44, 44)
    assert oct(icon.parent.stat().st_mode & 0o777) == "0o700"
    tray.wait_for_menu(lambda menu: menu == NOTHING_RUNNING, "the first menu")

    for app in (WEATHER, VOICE):
        assert invoke(session, "quib_install", {"id": app})["ok"]
    assert invoke(session, "quib_start", {"id": WEATHER})["value"]["started"]
    weather = app_menu(f"{WEATHER}  port {ports[WEATHER]}")
    tray.wait_for_menu(lambda menu: menu == [weather] + FIXED, "the started app")

    # The second app needs a speech model: the Kemro loads one for it.
    assert invoke(session, "quib_start", {"id": VOICE, "load": True})["value"]["started"]
    voice = app_menu(f"{VOICE}  port {ports[VOICE]}")
    in_engine_order = [row["id"] for row in engine("status")["running"]]
    assert sorted(in_engine_order) == sorted([WEATHER, VOICE])
    expected = [{WEATHER: weather, VOICE: voice}[app] for app in in_engine_order] + FIXED
    tray.wait_for_menu(lambda menu: menu == expected, "both apps")

    # The Kemro goes off file: once the menu is rebuilt (after the page stops the first app), the
    # second app lacks its model.
    (home / ".kemroapps" / "device.json").unlink()
    assert invoke(session, "quib_stop", {"id": WEATHER})["ok"]
    tray.wait_for_menu(lambda menu: menu == [app_menu(f"{VOICE}  port {ports[VOICE]}  no speech model loaded")] + FIXED,
                       "the stopped app gone")
    assert invoke(session, "quib_stop", {"id": VOICE})["ok"]
    tray.wait_for_menu(lambda menu: menu == NOTHING_RUNNING, "nothing running again")


def test_stop_in_the_menu_stops_the_app_and_the_page_hears_of_it(watcher, start, engine, weather_running):
    session, tray = start()
    label = f"{WEATHER}  port {weather_running}"
    tray.wait_for_menu(lambda menu: menu == [app_menu(label)] + FIXED, "the running app")
    listen_for_changes(session)

    tray.click(label, "Stop")
    assert wait_for(lambda: changes_heard(session), what="apps:changed on the page") == [None]
    assert engine("status")["running"] == []
    tray.wait_for_menu(lambda menu: menu == NOTHING_RUNNING, "the stopped app gone")


def map_state(launcher_pid, title="Kemro App Quib"):
    """The X map state ("IsViewable", "IsUnMapped") of the launcher's top-level window with that
    title (the main window's by default), or None when it has none."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    for window in re.findall(rf'^\s+(0x[0-9a-f]+) "{re.escape(title)}"', tree, re.M):
        owner = subprocess.run(["xprop", "-id", window, "_NET_WM_PID"], capture_output=True, text=True).stdout
        if owner.strip().endswith(f"= {launcher_pid}"):
            info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, check=True).stdout
            return re.search(r"Map State: (\w+)", info).group(1)
    return None


def test_show_brings_back_the_hidden_main_window(watcher, start, weather_running):
    session, tray = start()
    # Once the first rebuild has set its menu, no other replaces it under the click.
    tray.wait_for_menu(lambda menu: menu == [app_menu(f"{WEATHER}  port {weather_running}")] + FIXED,
                       "the running app")
    launcher_pid = session.program_pids[0]
    assert map_state(launcher_pid) == "IsViewable"
    session.close()   # the main window only hides
    wait_for(lambda: map_state(launcher_pid) == "IsUnMapped", what="the main window to hide")
    tray.click("Show the quib")
    wait_for(lambda: map_state(launcher_pid) == "IsViewable", what="the main window to show again")


def test_quit_ends_the_launcher_with_0_saves_window_frames_and_leaves_the_apps_running(
        watcher, start, tmp_path, home, runtime_dir, weather_running):
    exit_file = tmp_path / "exit-status"
    session, tray = start(lay_out(tmp_path, exit_file))
    label = f"{WEATHER}  port {weather_running}"
    tray.wait_for_menu(lambda menu: menu == [app_menu(label)] + FIXED, "the running app")
    main = session.current_window_handle
    launcher_pid = children_of(session.program_pids[0])[0]
    listen_for_changes(session)

    # Open in the menu opens the app in its own window, titled with the app id.
    tray.click_and_wait_for_rebuild(label, "Open")
    app = wait_for(lambda: [h for h in session.window_handles if h != main], what="the app window")[0]
    assert wait_for(lambda: changes_heard(session), what="apps:changed on the page") == [None]
    assert map_state(launcher_pid, WEATHER) == "IsViewable"   # titled with the app id
    session.switch_to.window(app)
    session.set_window_rect(x=100, y=50, width=640, height=480)
    wait_for(lambda: session.execute_script("return [window.innerWidth, window.innerHeight]") == [640, 480],
             what="the new size")
    frames = home / ".kemroapps" / "windows.json"
    assert not frames.exists()

    # The launcher's own processes: its web processes and the model watch's engine child, and no
    # other engine run by now. Quit must end them all.
    wait_for(lambda: not any("quib.quib" in command_line(pid) and "--watch" not in command_line(pid)
                             for pid in descendants_of(launcher_pid)),
             what="the engine runs to end")
    own = [launcher_pid, *descendants_of(launcher_pid)]
    app_pid = json.loads((home / "kemroapps" / WEATHER / "quib-run.json").read_text())["pid"]

    tray.click("Quit")
    assert wait_for(lambda: exit_file.exists() and exit_file.read_text(), what="the launcher to end") == "0\n"
    wait_for(lambda: not any(alive(pid) for pid in own), what="every process of the launcher to end")
    saved = json.loads(frames.read_text())
    assert (saved["frames"][WEATHER]["width"], saved["frames"][WEATHER]["height"]) == (640.0, 480.0)
    assert list(runtime_dir.glob("quib-tray-*")) == []   # the icon file went with the launcher
    assert alive(app_pid)   # the user's app keeps running


# The rest runs the launcher on a small fake engine (the tray's integration tests' own), which
# answers "status" from a file of the test's and writes down every run.
FAKE_ENGINE = REPO / "tests" / "tray" / "jobs" / "fakes" / "python3.11"


@pytest.fixture
def on_fake_engine(tmp_path):
    """The launcher laid out with the fake engine as its interpreter."""
    folder = tmp_path / "fake-package"
    (folder / "runtime" / "bin").mkdir(parents=True)
    shutil.copy2(FAKE_ENGINE, folder / "runtime" / "bin" / "python3.11")
    shutil.copytree(ICONS, folder / "icons")
    return copy_program(folder)


def set_status(home, rows):
    (home / "status.json").write_text(json.dumps({"running": rows}))


def runs(home):
    log = home / "runs.log"
    return log.read_text().splitlines() if log.exists() else []


def quiet_page(session):
    """Stops the main page's own engine reads once it has booted (its reads at boot have answered
    by then), so every run after is the test's or the tray's."""
    wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"),
             what="the main page to boot")
    session.execute_script("window.quibBridge = { invoke: () => new Promise(() => {}), listen: () => {} };")


def test_at_start_one_status_run_answers_the_page_and_the_tray_and_the_list_is_read_beside_it(
        watcher, start, on_fake_engine, home):
    set_status(home, [{"id": "journal"}])
    (home / "list.json").write_text(json.dumps({"catalog": [
        {"id": "journal", "name": "Journal", "pitch": "Notes.", "version": "1.0.0", "release": "ready", "installed": None},
    ], "installed": []}))
    (home / "hold").write_text("")   # the first status run waits for "go"
    session, tray = start(on_fake_engine)
    wait_for(lambda: not (home / "hold").exists(), what="a status run to take the hold")
    # While that run is held, the page has read the list beside it, and the tray waits for the same
    # run: it has started none of its own.
    wait_for(lambda: "list --json" in runs(home), what="the list read beside the status run")
    assert runs(home).count("status --json") == 1
    assert tray.menu() == NOTHING_RUNNING

    (home / "go").write_text("")
    tray.wait_for_menu(lambda menu: menu == [app_menu("journal", open_enabled=False)] + FIXED, "the running app")
    quiet_page(session)
    assert session.execute_script("return document.getElementById('tally').textContent") == "1"
    assert runs(home).count("status --json") == 1


def test_odd_ids_are_shown_as_written_and_only_app_ids_reach_the_engine(watcher, start, on_fake_engine, home):
    long_id = "x" * 300
    set_status(home, [
        {"id": "my_app", "url": "http://127.0.0.1:08080/", "health": "unavailable", "updateAvailable": "2.0",
         "models": {"unmet": ["chat", "vision"]}},
        {"id": "a:b", "url": "http://[::1]:5173"},
        {"id": "--yes"},
        {"id": long_id, "url": ""},
        5, {"id": 3}, {"url": "http://127.0.0.1:9/"},
        {"id": "<b>journal</b> &amp;", "health": "Unavailable"},
        {"id": "journal", "url": "http://127.0.0.1:70000/", "updateAvailable": "2.0.0", "models": {"unmet": [1, "chat"]}},
    ])
    session, tray = start(on_fake_engine)
    quiet_page(session)
    # The protocol writes an underscore of the text twice, so that no panel reads it as a mnemonic.
    my_app = "my__app  port 8080  not answering  update ready  no chat or vision model loaded"
    tray.wait_for_menu(lambda menu: menu == [
        app_menu(my_app, update=("Update to 2.0", True)),
        app_menu("a:b  port 5173"),
        app_menu("--yes", open_enabled=False),
        app_menu(long_id),
        app_menu("<b>journal</b> &amp;", open_enabled=False),
        app_menu("journal  update ready  no chat model loaded", update=("Update to 2.0.0", True)),
    ] + FIXED, "the odd ids")
    listen_for_changes(session)
    before = len(runs(home))
    # Disabled items do nothing, whatever a panel sends.
    tray.click("--yes", "Open")
    tray.click(long_id, "Update")

    clicks = [(my_app, "Stop"), (my_app, "Update to 2.0"), ("a:b  port 5173", "Stop"), ("--yes", "Stop"),
              ("<b>journal</b> &amp;", "Stop"), (long_id, "Stop"), ("journal  update ready  no chat model loaded",
                                                                    "Update to 2.0.0")]
    for number, (submenu, item) in enumerate(clicks, start=1):
        # Each action, refused or not, tells the page and rebuilds the menu.
        tray.click_and_wait_for_rebuild(submenu, item)
        wait_for(lambda: len(changes_heard(session)) == number, what=f"apps:changed after {submenu} {item}")
    # The model watch's child ends at once on this engine and is started again every 2 s, whenever
    # that falls; a loaded machine may take longer than that over the clicks.
    engine_runs = [run for run in runs(home)[before:] if run != "status --json" and not run.startswith("models --watch")]
    assert engine_runs == [f"stop {long_id} --json", "update journal --yes --json"]
    assert changes_heard(session) == [None] * len(clicks)


@pytest.mark.parametrize("mode", ["refuse", "garbage"])
def test_a_failed_status_run_shows_nothing_running(watcher, start, on_fake_engine, home, mode):
    set_status(home, [{"id": "journal"}])
    session, tray = start(on_fake_engine)
    tray.wait_for_menu(lambda menu: menu == [app_menu("journal", open_enabled=False)] + FIXED, "the running app")
    (home / "status-mode").write_text(mode)
    assert invoke(session, "quib_stop", {"id": "journal"})["ok"]   # a change: the tray asks again
    tray.wait_for_menu(lambda menu: menu == NOTHING_RUNNING, "the failed run's menu")


def test_a_hanging_status_run_holds_up_nothing(watcher, start, on_fake_engine, home):
    set_status(home, [{"id": "journal"}])
    (home / "status-mode").write_text("hang")
    session, tray = start(on_fake_engine)
    wait_for(lambda: list(home.glob("hanging.*")), what="the first status run to hang")
    # The icon has its first menu, the page its commands, and the menu its actions.
    assert tray.menu() == NOTHING_RUNNING
    assert invoke(session, "quib_stop", {"id": "journal"})["ok"]
    tray.click("Show the quib")
    assert tray.menu() == NOTHING_RUNNING
    assert runs(home).count("stop journal --json") == 1
    # Quit ends the hanging runs with the launcher: nothing is left for anyone to clean up.
    in_flight = hanging_pids(home)
    tray.click("Quit")
    wait_for(lambda: not any(alive(pid) for pid in session.program_pids), what="the launcher to end")
    wait_for(lambda: not any(alive(pid) for pid in in_flight), timeout=2, what="the hanging runs to end")


@pytest.mark.parametrize("ending", ["Quit", signal.SIGTERM, signal.SIGKILL])
def test_an_exit_ends_the_engine_runs_in_flight_and_what_they_started_in_their_groups(
        watcher, start, on_fake_engine, home, tmp_path, runtime_dir, ending):
    set_status(home, [{"id": "journal"}])
    exit_file = tmp_path / "exit-status"
    session, tray = start(lay_out_program(on_fake_engine, tmp_path, exit_file))
    tray.wait_for_menu(lambda menu: menu == [app_menu("journal", open_enabled=False)] + FIXED, "the running app")
    launcher_pid = children_of(session.program_pids[0])[0]
    (home / "status-mode").write_text("hang")
    (home / "jobs-mode").write_text("hang")
    # A planting from the page and the tray's status run after a change, both still going.
    session.execute_script("window.__QUIB__.invoke('quib_install', {id: 'journal'}); "
                           "window.__QUIB__.invoke('quib_stop', {id: 'journal'});")
    wait_for(lambda: "install journal --yes --json" in runs(home) and len(hanging_pids(home)) >= 4,
             what="an install and a status run in flight")
    in_flight = hanging_pids(home)
    pictures = list(runtime_dir.glob("quib-tray-*"))
    assert len(pictures) == 1
    if ending == "Quit":
        tray.click("Quit")
    else:
        os.kill(launcher_pid, ending)
    # Killed outright it cannot end anything itself: its run keeper does, as soon as it has gone.
    status = "137\n" if ending == signal.SIGKILL else "0\n"
    assert wait_for(lambda: exit_file.exists() and exit_file.read_text(), what="the launcher to end") == status
    wait_for(lambda: not any(alive(pid) for pid in in_flight), timeout=2,
             what="every engine run and what it started in its group to end with the launcher")
    if ending == signal.SIGKILL:
        # Its tray picture is left for the next start, which removes it and keeps its own.
        end_session(session)
        (home / "status-mode").write_text("answer")
        (home / "jobs-mode").write_text("answer")
        again, _ = start(on_fake_engine, watch=False)
        wait_for(lambda: [p for p in runtime_dir.glob("quib-tray-*") if p not in pictures],
                 what="the new launcher's picture")
        assert not any(p.exists() for p in pictures)
        end_session(again)


def test_a_burst_of_100_changes_costs_a_few_status_runs_and_ends_on_the_newest_menu(
        watcher, start, on_fake_engine, home):
    set_status(home, [{"id": "journal", "url": "http://127.0.0.1:8123/"}])
    session, tray = start(on_fake_engine)
    quiet_page(session)
    journal = [app_menu("journal  port 8123")] + FIXED
    tray.wait_for_menu(lambda menu: menu == journal, "the running app")
    before = runs(home)   # the page's own reads at boot and the tray's first rebuild are over
    set_status(home, [{"id": "journal", "url": "http://127.0.0.1:8124/"}])

    # 100 stops at once from the page, each a change the tray follows: one rebuild at a time, the
    # changes that come meanwhile folded into one more.
    answers = session.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const calls = Array.from({length: 100}, () => window.__QUIB__.invoke("quib_stop", {id: "journal"}).then(
            () => true, () => false));
        Promise.all(calls).then(done);
    """)
    assert answers == [True] * 100
    tray.wait_for_menu(lambda menu: menu == [app_menu("journal  port 8124")] + FIXED, "the newest menu")
    # The model watch restarts its child on its own meanwhile (the fake engine's watch ends at once);
    # those runs are not the burst's.
    after = [run for run in runs(home)[len(before):] if not run.startswith("models --watch")]
    assert after.count("stop journal --json") == 100
    statuses = after.count("status --json")
    assert 1 <= statuses <= 50, statuses
    assert sorted(set(after)) == ["status --json", "stop journal --json"]
    print(f"\n[ figures ] a burst of 100 changes from the page: {len(after)} engine runs "
          f"({after.count('stop journal --json')} stop, {statuses} status)")


def test_a_burst_of_2000_watch_changes_costs_a_few_status_runs_and_the_page_reads_again(
        watcher, start, on_fake_engine, home):
    # Each change line asks the tray for a rebuild and the page for a fresh read of the models and of
    # what runs: one at a time each, with the lines that come meanwhile folded into one more.
    set_status(home, [{"id": "journal", "url": "http://127.0.0.1:8123/"}])
    session, tray = start(on_fake_engine)
    wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"),
             what="the main page to boot")
    tray.wait_for_menu(lambda menu: menu == [app_menu("journal  port 8123")] + FIXED, "the running app")
    session.execute_script("window.changes = 0; window.__QUIB__.listen('models:change', () => { window.changes += 1; });")
    before = len(runs(home))
    set_status(home, [{"id": "journal", "url": "http://127.0.0.1:8124/"}])
    (home / "watch-burst").write_text("2000")
    wait_for(lambda: session.execute_script("return window.changes") == 2000, timeout=60,
             what="the 2000 changes on the page")
    tray.wait_for_menu(lambda menu: menu == [app_menu("journal  port 8124")] + FIXED, "the newest menu")

    def statuses():
        return runs(home)[before:].count("status --json")

    # Settled: no status run for a second.
    seen = [-1]

    def settled():
        now = statuses()
        quiet = now == seen[0]
        seen[0] = now
        return quiet

    wait_for(settled, timeout=60, what="the reads after the burst to end", interval=1.0)
    # The tray's and the page's together, the page's own poll among them.
    assert 2 <= statuses() <= 30, statuses()
    print(f"\n[ figures ] a burst of 2000 watch changes: {statuses()} status runs")


@pytest.mark.parametrize("picture", [None, b"not a picture", b"\x89PNG\r\n\x1a\n"])
def test_without_a_usable_picture_the_icon_has_none(watcher, start, on_fake_engine, picture):
    icon = on_fake_engine.parent / "icons" / "tray" / "44x44.png"
    if picture is None:
        icon.unlink()
    else:
        icon.write_bytes(picture)
    session, tray = start(on_fake_engine)
    assert tray.prop("IconName") == ""
    assert tray.prop("Title") == "Kemro App Quib"
    tray.wait_for_menu(lambda menu: menu == NOTHING_RUNNING, "the menu")


def test_without_a_watcher_the_launcher_runs_and_registers_once_one_comes(start, on_fake_engine, home, private_bus):
    set_status(home, [{"id": "journal"}])
    session, _ = start(on_fake_engine, watch=False)
    assert invoke(session, "quib_stop", {"id": "journal"})["ok"]
    watcher = start_watcher(private_bus)
    try:
        tray = Tray(private_bus).wait_for_item()
        tray.wait_for_menu(lambda menu: menu == [app_menu("journal", open_enabled=False)] + FIXED, "the menu")
    finally:
        end_process(watcher)


def test_a_watcher_that_answers_only_a_while_after_taking_its_name_still_gets_the_icon(
        start, on_fake_engine, home, private_bus):
    # The library asks such a watcher once, as its name appears, and that request fails; the
    # launcher asks again until the icon is shown.
    set_status(home, [{"id": "journal"}])
    watcher = start_watcher(private_bus, answer_after=2)
    try:
        session, _ = start(on_fake_engine, watch=False)
        assert watcher.stdout.readline().strip() == "answering"
        tray = Tray(private_bus).wait_for_item()
        tray.wait_for_menu(lambda menu: menu == [app_menu("journal", open_enabled=False)] + FIXED, "the menu")
    finally:
        end_process(watcher)
