"""The main window's page end to end: the real launcher with the stand-in engine and the stand-in
catalogue site, driven through WebDriver the way a user clicks through it."""

import contextlib
import json
import os
import pathlib
import signal
import socket
import subprocess
import sys
import time
import urllib.request

import pytest

from quib_e2e import (LAUNCHER, REPO, RUNTIME, alive, end_process, free_port, invoke, package_with_engine,
                      screenshot, wait_for, wait_for_bridge)
from tray_client import start_watcher, wait_until_shown

# Test builds take their manifests and pictures from this built-in origin, so the site stand-in
# has to listen exactly there.
SITE_PORT = 47811
SITE = f"http://127.0.0.1:{SITE_PORT}"

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} or {RUNTIME} is not built")


def post_json(url, body):
    request = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=10) as answer:
        return answer.status


def port_is_free(port):
    with socket.socket() as probe:
        # As the server itself binds: connections of an earlier server waiting out their close
        # do not hold the port.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


@pytest.fixture(scope="module")
def app_ports():
    return {"weather-desk": free_port(), "voice-notes": free_port(), "photo-sorter": free_port()}


@pytest.fixture(scope="module")
def site(app_ports):
    """The catalogue site stand-in on the built-in origin, the demo apps moved to free ports."""
    with contextlib.suppress(AssertionError):
        wait_for(lambda: port_is_free(SITE_PORT), timeout=60, what=f"port {SITE_PORT} to be free")
    if not port_is_free(SITE_PORT):
        pytest.skip(f"another program holds {SITE}, the test build's catalogue origin")
    moved = ",".join(f"{app}={port}" for app, port in app_ports.items())
    server = subprocess.Popen([sys.executable, str(REPO / "standins" / "quib_site.py"), "--port", str(SITE_PORT),
                               "--app-ports", moved], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = server.stdout.readline()
    if str(SITE_PORT) not in line:
        server.kill()
        server.wait()
        pytest.fail(f"the site stand-in did not start: {line!r}")
    yield SITE
    server.kill()
    server.wait()
    server.stdout.close()


@pytest.fixture
def fresh_site(site):
    post_json(site + "/_control", {"reset": True})
    return site


@pytest.fixture
def package(tmp_path):
    return package_with_engine(tmp_path / "package")


@pytest.fixture
def home(tmp_path):
    folder = tmp_path / "home"
    (folder / ".kemroapps").mkdir(parents=True)
    yield folder
    # Apps the engine started run in sessions of their own; end each by the id it recorded.
    for record in (folder / "kemroapps").glob("*/quib-run.json"):
        with contextlib.suppress(Exception):
            pid = json.loads(record.read_text())["pid"]
            os.killpg(pid, signal.SIGKILL)


def set_fault(home, faults):
    (home / ".kemroapps" / "standin-fault.json").write_text(json.dumps(faults))


@pytest.fixture
def page(launch, package, home, fresh_site):
    """open() starts the launcher on the throwaway home and waits until the page has booted."""

    def open_page(args=(), env=None):
        session = launch(package, args, env={
            **(env or {}),
            "QUIB_LAUNCHER_HOME": str(home),
            "QUIB_STANDIN_SITE": fresh_site,
            # No Kemro anywhere: a search must not find another test's device stand-in.
            "QUIB_STANDIN_DEVICES": f"http://127.0.0.1:{free_port()}/v1",
            "QUIB_STANDIN_READY_SECONDS": "10",
        })
        session.set_window_size(1280, 800)
        wait_for_bridge(session)
        wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"),
                 timeout=60, what="the page to boot")
        return session

    return open_page


# ---- Page helpers -------------------------------------------------------------------------------

def text_of(session, element_id):
    return session.execute_script("const e = document.getElementById(arguments[0]); return e ? e.textContent : null;",
                                  element_id)


def shown(session, element_id):
    return session.execute_script(
        "const e = document.getElementById(arguments[0]); return !!e && !e.hidden && e.getClientRects().length > 0;",
        element_id)


def tiles(session):
    return session.execute_script("""
        return Array.from(document.querySelectorAll('#catalog .tile')).map((t) => ({
          id: t.dataset.id,
          name: t.querySelector('.tile-name').textContent,
          chips: Array.from(t.querySelectorAll('.tile-foot .chip')).map((c) => c.textContent),
          label: t.querySelector('.tile-label').textContent,
          art: t.querySelector('.tile-art').style.backgroundImage,
          icon: !!t.querySelector('.tile-icon'),
        }));""")


def buttons(session, container_id):
    """The buttons of one part of the page, as (text, enabled)."""
    return [tuple(pair) for pair in session.execute_script(
        "return Array.from(document.getElementById(arguments[0]).querySelectorAll('button'))"
        ".map((b) => [b.textContent, !b.disabled]);", container_id)]


def press(session, container_id, label):
    clicked = session.execute_script("""
        const b = Array.from(document.getElementById(arguments[0]).querySelectorAll('button'))
          .find((x) => x.textContent === arguments[1] && !x.disabled);
        if (b) b.click();
        return !!b;""", container_id, label)
    assert clicked, f"no enabled button {label!r} in #{container_id}: {buttons(session, container_id)}"


def open_card(session, app_id):
    session.execute_script("document.querySelector(arguments[0]).click();", f'#catalog .tile[data-id="{app_id}"]')
    wait_for(lambda: session.execute_script("return document.getElementById('card').open"), what="the card to open")


def toast(session, words, timeout=60):
    wait_for(lambda: text_of(session, "toast") == words and shown(session, "toast"), timeout=timeout,
             what=f"the toast {words!r} (it says {text_of(session, 'toast')!r})")


def job_done(session, timeout=90):
    wait_for(lambda: not shown(session, "card-progress") and len(buttons(session, "card-actions")) > 0,
             timeout=timeout, what="the job to end")


def plant(session, app_id):
    open_card(session, app_id)
    press(session, "card-actions", "Plant it")
    job_done(session)
    assert not shown(session, "card-trouble"), text_of(session, "card-trouble")


@pytest.fixture
def shown_page(page, private_bus):
    """open() starts the launcher as `page` does, on a bus where our watcher takes its tray icon, so
    that closing the main window hides it (without a tray, closing it ends the launcher)."""
    watcher = start_watcher(private_bus)

    def open_page(env=None):
        session = page(env={"DBUS_SESSION_BUS_ADDRESS": private_bus, **(env or {})})
        wait_until_shown(private_bus)
        return session

    yield open_page
    end_process(watcher)


def hide_main_window(session):
    """Closes the main window as its close button does where the desktop shows the tray icon (see
    shown_page): the launcher hides it, and its page lives on."""
    session.execute_script("window.close();")
    wait_for(lambda: not session.execute_script("return document.visibilityState === 'visible'"),
             what="the main window to hide")


def record_calls(session):
    """Wraps the page's bridge so that every command it sends is written down with its time."""
    session.execute_script("""
        const real = window.quibBridge;
        window.calls = [];
        window.quibBridge = {
          listen: real.listen,
          invoke(name, args) {
            const entry = { name, args, at: performance.now(), settled: null };
            window.calls.push(entry);
            const answer = real.invoke(name, args);
            answer.then(() => { entry.settled = performance.now(); }, () => { entry.settled = performance.now(); });
            return answer;
          },
        };""")


# ---- Tests --------------------------------------------------------------------------------------

def test_the_catalogue_appears_as_tiles_and_a_card_shows_needs_and_permissions(page):
    session = page()
    wait_for(lambda: len(tiles(session)) == 5 and all(t["icon"] for t in tiles(session) if t["id"] != "garden-log"),
             timeout=30, what="five tiles with their pictures")
    drawn = {t["id"]: t for t in tiles(session)}
    assert set(drawn) == {"weather-desk", "voice-notes", "photo-sorter", "quib-charts", "garden-log"}
    assert drawn["garden-log"]["chips"][-1] == "No release yet"
    assert drawn["quib-charts"]["chips"][-1] == "Library"
    assert drawn["voice-notes"]["chips"][-1] == "Reviewed"
    assert drawn["voice-notes"]["label"] == "Plant it"
    assert drawn["voice-notes"]["art"].startswith(f'url("{SITE}/media/voice-notes/header.png')
    assert not shown(session, "catalog-empty")
    python = invoke(session, "launcher_info")["value"]["python"]
    screenshot(session, "grid.png")

    open_card(session, "voice-notes")
    wait_for(lambda: text_of(session, "card-needs") != "Reading the catalog.", what="the manifest")
    port = json.loads(urllib.request.urlopen(f"{SITE}/manifests/voice-notes.json").read())["requires"]["ports"][0]
    assert text_of(session, "card-name") == "Voice Notes"
    assert text_of(session, "card-line") == "Version 1.2.0 · by Mira Holm · Apache-2.0"
    assert text_of(session, "card-needs") == (
        f"It needs Python 3.11 or newer, port {port}, your Kemro, for speech, 2 NPU units. "
        f"The launcher carries its own Python {python}, so there is nothing to install first.")
    assert text_of(session, "card-perms") == "It can reach the microphone, your Kemro and files in its own folder."
    assert buttons(session, "card-actions") == [("Plant it", True)]
    screenshot(session, "card.png")

    session.execute_script("document.querySelector('#card [data-close=card]').click();")
    open_card(session, "garden-log")
    assert buttons(session, "card-actions") == [("No release yet", False)]


def test_plant_start_open_stop_and_remove(page, app_ports):
    session = page()
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles")
    open_card(session, "weather-desk")
    # Steps that arrive together reach the observer in one call, so every state is read from the
    # mutation records themselves: each line the step took, each width the bar had.
    session.execute_script("""
        window.steps = { lines: [], widths: [] };
        const step = document.getElementById('card-step'), bar = document.getElementById('card-bar');
        new MutationObserver((records) => {
          for (const record of records) {
            if (record.target === step) for (const node of record.addedNodes) window.steps.lines.push(node.textContent);
            if (record.target === bar && record.attributeName === 'style') window.steps.widths.push(record.oldValue);
          }
        }).observe(document.getElementById('card-progress'),
                   { subtree: true, childList: true, characterData: true, attributes: true, attributeOldValue: true });""")
    press(session, "card-actions", "Plant it")
    assert text_of(session, "card-step") == "Looking it up in the catalog"
    job_done(session)
    toast(session, "Weather Desk is planted.")
    steps = session.execute_script("return window.steps")
    lines = [line for line in steps["lines"] if line]
    # Each record holds the width before its change: the first is the bar before the job, and the
    # last width is the one the bar has now.
    shown_widths = steps["widths"][1:] + [session.execute_script("return document.getElementById('card-bar').style.width")]
    widths = [int(width.removeprefix("width: ").rstrip(";").rstrip("%")) for width in shown_widths if width]
    assert lines[0] == "Looking it up in the catalog"
    assert any(line.startswith("Downloading") for line in lines)
    # The last steps may arrive after the answer, when the job is over and they change nothing.
    assert widths == sorted(widths) and widths[0] == 5 and widths[-1] > 5, widths
    assert buttons(session, "card-actions") == [("Start", True), ("Remove", True)]
    assert session.execute_script(
        "return document.querySelector('#catalog .tile[data-id=\"weather-desk\"] .tile-label').textContent") == "Open the card"

    port = app_ports["weather-desk"]
    press(session, "card-actions", "Start")
    toast(session, f"Weather Desk is running on port {port}.")
    wait_for(lambda: [b for b, _ in buttons(session, "card-actions")] == ["Open", "In browser", "Stop", "Remove"],
             what="the running app's buttons")
    assert text_of(session, "tally") == "1"

    before = len(session.window_handles)
    press(session, "card-actions", "Open")
    wait_for(lambda: len(session.window_handles) == before + 1, what="the app's own window")
    assert not shown(session, "card-trouble")

    press(session, "card-actions", "Stop")
    toast(session, "Weather Desk is stopped.")
    wait_for(lambda: [b for b, _ in buttons(session, "card-actions")] == ["Start", "Remove"], what="Start again")

    press(session, "card-actions", "Remove")
    wait_for(lambda: (text_of(session, "toast") or "").startswith("Removed Weather Desk"), timeout=60,
             what="the engine's own words about the removal")
    assert not session.execute_script("return document.getElementById('card').open")
    session.execute_script("document.querySelector('[data-view=running]').click();")
    wait_for(lambda: shown(session, "installed-empty"), what="the empty Running view")
    assert text_of(session, "tally") == "0"


def test_a_taken_port_offers_another_and_try_that_port_starts_there(page, app_ports):
    session = page()
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles")
    plant(session, "weather-desk")
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", app_ports["weather-desk"]))
    holder.listen()
    try:
        press(session, "card-actions", "Start")
        wait_for(lambda: shown(session, "card-trouble"), timeout=60, what="the failure box")
        assert text_of(session, "card-trouble-head") == "That port is taken"
        assert buttons(session, "card-trouble-actions") == [("Try that port", True), ("Put it away", True)]
        offered = session.execute_script("return document.querySelector('#card-trouble-actions input').value")
        assert offered.isdigit()
        chosen = free_port()
        session.execute_script("document.querySelector('#card-trouble-actions input').value = arguments[0];", str(chosen))
        record_calls(session)
        press(session, "card-trouble-actions", "Try that port")
        toast(session, f"Weather Desk is running on port {chosen}.")
        sent = [call["args"] for call in session.execute_script("return window.calls") if call["name"] == "quib_start"]
        assert sent == [{"id": "weather-desk", "port": chosen, "load": False}]
        assert not shown(session, "card-trouble")
    finally:
        holder.close()


def test_an_open_card_shows_its_app_stopped_outside_the_page_after_the_next_status_read(page, home):
    session = page()
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles")
    plant(session, "weather-desk")
    press(session, "card-actions", "Start")
    wait_for(lambda: [b for b, _ in buttons(session, "card-actions")] == ["Open", "In browser", "Stop", "Remove"],
             timeout=60, what="the running app's buttons")
    record_calls(session)
    # The app ends on its own, not through the launcher: only the engine's status tells of it.
    run = json.loads((home / "kemroapps" / "weather-desk" / "quib-run.json").read_text())
    os.killpg(run["pid"], signal.SIGTERM)
    wait_for(lambda: not alive(run["pid"]), what="the app to end")
    ended = session.execute_script("return performance.now()")

    def status_read_since():
        return any(call["name"] == "quib_status" and call["at"] > ended and call["settled"] is not None
                   for call in session.execute_script("return window.calls"))

    wait_for(status_read_since, timeout=30, what="a status read after the app ended")
    wait_for(lambda: [b for b, _ in buttons(session, "card-actions")] == ["Start", "Remove"], timeout=5,
             what="the open card to show the app stopped")
    assert session.execute_script("return document.getElementById('card').open")


def test_a_damaged_download_shows_the_checksum_failure(page, home):
    set_fault(home, {"install": "damaged"})
    session = page()
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles")
    open_card(session, "weather-desk")
    press(session, "card-actions", "Plant it")
    job_done(session)
    assert shown(session, "card-trouble")
    assert "checksum" in text_of(session, "card-trouble-text")
    assert buttons(session, "card-actions") == [("Plant it", True)]
    # The failure stays with the app through closing and opening its card, until put away.
    session.execute_script("document.querySelector('#card [data-close=card]').click();")
    open_card(session, "weather-desk")
    assert shown(session, "card-trouble")
    press(session, "card-trouble-actions", "Put it away")
    assert not shown(session, "card-trouble")


def test_a_crashed_app_offers_its_log_and_the_log_dialog_shows_the_last_lines(page, home):
    set_fault(home, {"start": "crash"})
    session = page()
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles")
    plant(session, "weather-desk")
    press(session, "card-actions", "Start")
    wait_for(lambda: shown(session, "card-trouble"), timeout=60, what="the failure box")
    assert ("Show the log", True) in buttons(session, "card-trouble-actions")
    press(session, "card-trouble-actions", "Show the log")
    wait_for(lambda: session.execute_script("return document.getElementById('logs').open"), what="the log dialog")
    assert text_of(session, "logs-name") == "Weather Desk · quib.log"
    log = (home / "kemroapps" / "weather-desk" / "quib.log").read_text().splitlines()
    assert log, "the crashed app wrote nothing"
    assert text_of(session, "logs-body") == "\n".join(log[-60:])
    # The Running row carries the same failure, and offers the log and removal while stopped.
    session.execute_script("document.querySelector('#logs [data-close=logs]').click();"
                           "document.querySelector('#card [data-close=card]').click();"
                           "document.querySelector('[data-view=running]').click();")
    row = session.execute_script("return document.querySelector('#installed .row[data-id=\"weather-desk\"]').textContent")
    assert "Weather Desk exited as soon as it started" in row
    assert [b for b, _ in buttons(session, "installed")] == ["Start", "Log", "Remove"]


def test_the_empty_states(page, home):
    set_fault(home, {"list": {"mode": "refuse", "message": "The catalogue is down for a moment."}})
    session = page()
    assert shown(session, "catalog-empty")
    assert not shown(session, "catalog")
    assert text_of(session, "catalog-empty-note") == "The catalogue is down for a moment."
    session.execute_script("document.querySelector('[data-view=running]').click();")
    assert shown(session, "installed-empty") and not shown(session, "view-quib")
    press(session, "installed-empty", "Go to the quib")
    assert shown(session, "view-quib")

    set_fault(home, {})
    press(session, "catalog-empty", "Try again")
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles after trying again")
    assert not shown(session, "catalog-empty")


def test_the_status_poll_stands_aside_while_a_job_works(page, home):
    set_fault(home, {"install": {"mode": "slow", "seconds": 12}})
    session = page()
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles")
    record_calls(session)
    open_card(session, "weather-desk")
    press(session, "card-actions", "Plant it")
    job_done(session, timeout=120)
    calls = session.execute_script("return window.calls")
    job = next(call for call in calls if call["name"] == "quib_install")
    assert job["settled"] - job["at"] > 8000, "the install was meant to outlast one tick of the poll"
    # The job runs longer than one tick of the poll. Refreshes (the app-changed event, the job's
    # end) read the list with the status; the poll reads the status alone.
    assert not poll_reads(calls, job["at"], job["settled"]), calls
    wait_for(lambda: poll_reads(session.execute_script("return window.calls"), job["settled"], float("inf")),
             timeout=20, what="the poll to read the status again after the job")


def poll_reads(calls, since, until):
    lists = [call["at"] for call in calls if call["name"] == "quib_list"]
    return [call for call in calls if call["name"] == "quib_status" and since < call["at"] < until
            and all(abs(call["at"] - at) > 50 for at in lists)]


def engine_runs(record, verb=None):
    """The engine runs the stand-in wrote down in `record`, each as its words (those of `verb` alone)."""
    lines = record.read_text().splitlines() if record.exists() else []
    return [line for line in lines if verb is None or line.split()[:1] == [verb]]


def test_a_hidden_main_window_reads_nothing_and_showing_it_reads_at_once(shown_page, tmp_path):
    poll_ms = 300
    record = tmp_path / "engine-runs.txt"
    session = shown_page(env={"QUIB_BENCH_POLL_MS": str(poll_ms), "QUIB_STANDIN_RUNS": str(record)})
    shown_reads = len(engine_runs(record, "status"))
    wait_for(lambda: len(engine_runs(record, "status")) >= shown_reads + 3, timeout=30, what="the poll to read")

    hide_main_window(session)
    # A read asked before the window went may still be starting its engine.
    time.sleep(2 * poll_ms / 1000)
    before = engine_runs(record)
    time.sleep(12 * poll_ms / 1000)
    assert engine_runs(record) == before, "an engine run started while the window was hidden"

    # The status is asked by the page's own handling of its being shown again (a listener added
    # after the page's runs after it), not by a later tick of the poll.
    record_calls(session)
    session.execute_script("""
        window.shownAt = null;
        document.addEventListener("visibilitychange", () => {
          if (!document.hidden && window.shownAt === null) window.shownAt = performance.now();
        });""")
    assert invoke(session, "show_window")["ok"]
    wait_for(lambda: session.execute_script("return window.shownAt !== null"), what="the page to be shown")
    calls = session.execute_script("return window.calls")
    shown_at = session.execute_script("return window.shownAt")
    assert [call["name"] for call in calls if call["at"] <= shown_at].count("quib_status") == 1, calls
    wait_for(lambda: len(engine_runs(record, "status")) > len([line for line in before if line.startswith("status")]),
             what="the status read at once")
    # And the poll goes on.
    read_at_once = len(engine_runs(record, "status"))
    wait_for(lambda: len(engine_runs(record, "status")) >= read_at_once + 3, timeout=30, what="the poll to go on")


def test_a_link_given_at_start_opens_its_card_after_the_first_refresh(page):
    session = page(["kemroquib://install/photo-sorter"])
    wait_for(lambda: session.execute_script("return document.getElementById('card').open"), what="the card")
    assert text_of(session, "card-name") == "Photo Sorter"
    assert shown(session, "view-quib")
    wait_for(lambda: text_of(session, "card-needs") != "Reading the catalog.", what="the manifest")
    assert text_of(session, "card-perms") == "It can reach files in its own folder and your Kemro."


def test_progress_of_a_job_the_page_did_not_start_changes_nothing(page):
    session = page()
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles")
    open_card(session, "weather-desk")
    session.execute_script("""
        window.progressSeen = false;
        new MutationObserver(() => {
          if (!document.getElementById('card-progress').hidden) window.progressSeen = true;
        }).observe(document.getElementById('card'), { subtree: true, attributes: true, childList: true });""")
    # Planted from outside the page (as the tray or another window would): its steps still arrive.
    assert invoke(session, "quib_install", {"id": "weather-desk"})["ok"]
    wait_for(lambda: [b for b, _ in buttons(session, "card-actions")] == ["Start", "Remove"],
             what="the card to show the planted app")
    assert session.execute_script("return window.progressSeen") is False
    assert session.execute_script("return document.querySelector('#installed .row .bar')") is None


def test_an_update_waiting_is_offered_and_applied(page, fresh_site):
    session = page()
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles")
    plant(session, "weather-desk")
    post_json(fresh_site + "/_control", {"versions": {"weather-desk": "1.1.0"}})
    # Any job that changes what is installed makes the page read everything again.
    assert invoke(session, "quib_stop", {"id": "weather-desk"})["ok"]
    wait_for(lambda: ("Update to 1.1.0", True) in buttons(session, "card-actions"), what="the update offer")
    assert [b for b, _ in buttons(session, "card-actions")] == ["Start", "Update to 1.1.0", "Remove"]
    row = session.execute_script("return document.querySelector('#installed .row[data-id=\"weather-desk\"]').textContent")
    assert "Update 1.1.0 is ready" in row
    press(session, "card-actions", "Update to 1.1.0")
    job_done(session)
    toast(session, "Weather Desk is on 1.1.0.")
    assert [b for b, _ in buttons(session, "card-actions")] == ["Start", "Remove"]


def test_an_app_that_has_not_answered_yet_cannot_go_to_the_browser(page, home):
    set_fault(home, {"start": "late"})
    session = page(env={"QUIB_STANDIN_DELAY": "120"})
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles")
    plant(session, "weather-desk")
    press(session, "card-actions", "Start")
    job_done(session)
    assert [b for b, _ in buttons(session, "card-actions")] == ["Open", "In browser", "Stop", "Remove"]
    row = session.execute_script("return document.querySelector('#installed .row[data-id=\"weather-desk\"]').textContent")
    assert "Not answering yet" in row
    record_calls(session)
    press(session, "card-actions", "In browser")
    toast(session, "That app has not said which port it took yet.")
    assert "open_external" not in [call["name"] for call in session.execute_script("return window.calls")]


# ---- The page's own words, with a bridge of the test's own ----------------------------------------

# Its answers and manifests stay in window.fakeAnswers and window.fakeManifests, where a test may change
# them as it goes; each manifest is answered as a copy, as the launcher reads a new one each time.
FAKE_BRIDGE = """
const [answers, manifests] = arguments;
window.fakeAnswers = answers;
window.fakeManifests = manifests;
const real = window.quibBridge;
window.sent = [];
window.quibBridge = {
  listen: real.listen,
  invoke(name, args) {
    window.sent.push([name, args]);
    if (name === 'quib_manifest') {
      const manifest = window.fakeManifests[args.id];
      return manifest ? Promise.resolve(JSON.parse(JSON.stringify(manifest))) : Promise.reject('No manifest.');
    }
    if (name in window.fakeAnswers) {
      const answer = window.fakeAnswers[name];
      return answer !== null && typeof answer === 'object' && '__reject' in answer
        ? Promise.reject(answer.__reject) : Promise.resolve(answer);
    }
    return real.invoke(name, args);
  },
};
document.getElementById('catalog-retry').click();
"""


def row(app_id, release="ready", installed=None):
    return {"id": app_id, "name": app_id.upper(), "pitch": f"{app_id} pitch", "version": "1.0.0",
            "release": release, "installed": installed}


def test_cards_rows_and_tiles_say_what_the_manifests_and_answers_hold(page):
    session = page()
    today = time.strftime("%Y-%m-%d")
    manifests = {
        "a": {"name": "A", "version": "1.0.0", "verified": True, "entry": "app.py", "addedAt": "2020-01-01",
              "requires": {"python": "3.11", "ports": [8090, 8091], "device": {"models": ["llm", "speech"], "npuUnits": 3}},
              "permissions": ["files", "network", "camera"], "media": {"header": "/media/a/header.png"}},
        "b": {"name": "B", "version": "1.0.0", "entry": "app.py", "addedAt": today, "requires": {},
              "permissions": ["telepathy"], "media": {"header": "http://198.51.100.7/b.png"}},
        "c": {"name": "C", "version": "1.0.0", "entry": None, "requires": {"ports": [8091]}, "permissions": ["screen"],
              "media": {"header": "https://pictures.example/c.png"}},
    }
    answers = {
        "quib_list": {"catalog": [row("a", installed="1.0.0"), row("b", installed="1.0.0"), row("c", installed="1.0.0"),
                                  row("d", release="pending"), row("e", release="none")],
                      "installed": [{"id": "a", "name": "A", "version": "1.0.0", "updateAvailable": None, "usualPort": 8095},
                                    {"id": "b", "name": "B", "version": "1.0.0", "updateAvailable": None, "usualPort": 9000},
                                    {"id": "c", "name": "C", "version": "1.0.0", "updateAvailable": None, "usualPort": 8091}]},
        "quib_status": {"running": [
            {"id": "a", "port": 8095, "uptime": 150, "models": {"unmet": ["llm", "speech"], "lost": {"llm": "llm-small"}}},
            {"id": "b", "port": 9000, "uptime": 29, "models": {"unmet": ["speech"], "lost": {}}},
            {"id": "c", "port": 8091, "uptime": 0, "models": {"unmet": ["x", "y"], "lost": {}}}]},
        "catalog_marks": {"b": {"update": None, "fresh": True}, "a": {"update": "1.1.0", "fresh": False}},
    }
    session.execute_script(FAKE_BRIDGE, answers, manifests)
    wait_for(lambda: [t["id"] for t in tiles(session)] == ["a", "b", "c", "d"] and
             tiles(session)[2]["chips"][-1] == "Library", what="the tiles of the fake catalogue")
    drawn = {t["id"]: t for t in tiles(session)}
    assert drawn["a"]["chips"] == ["Planted 1.0.0", "Reviewed"]
    assert drawn["b"]["chips"] == ["Planted 1.0.0"]  # the New corner says it already
    assert drawn["d"]["chips"] == ["1.0.0", "No release yet"]
    assert drawn["a"]["art"] == f'url("{SITE}/media/a/header.png")'
    assert drawn["b"]["art"] == ""  # neither https nor the catalogue's own site
    assert drawn["c"]["art"] == 'url("https://pictures.example/c.png")'
    corners = session.execute_script(
        "return Array.from(document.querySelectorAll('#catalog .corner')).map((c) => [c.closest('.tile').dataset.id, c.textContent]);")
    assert corners == [["a", "Update available"], ["b", "New"]]

    rows = session.execute_script(
        "return Array.from(document.querySelectorAll('#installed .row .chip.bad')).map((c) => c.textContent);")
    assert rows == ["A was using llm-small, and it is not loaded any more",
                    "B needs a speech model and none is loaded",
                    "C needs x and y models and they are not loaded"]
    facts = session.execute_script(
        "return Array.from(document.querySelectorAll('#installed .row[data-id=\"a\"] .fact')).map((f) => f.textContent);")
    assert facts == ["Port 8095", "Up 3 min"]
    assert text_of(session, "tally") == "3"

    python = invoke(session, "launcher_info")["value"]["python"]
    tail = f" The launcher carries its own Python {python}, so there is nothing to install first."
    cases = [
        ("a", "It needs Python 3.11 or newer, ports 8090, 8091, your Kemro, for llm, speech, 3 NPU units." + tail,
         "It can reach files in its own folder, the network and the camera.",
         "It usually comes up on port 8095 rather than the 8090 it asks for, because that is where it ran last."),
        ("b", "It needs nothing beyond Python." + tail, "It declares no access to anything on this computer.",
         "It usually comes up on port 9000, because that is where it ran last."),
        ("c", "It needs port 8091." + tail, "It can reach the screen.", None),
    ]
    for app_id, needs, permissions, port_line in cases:
        open_card(session, app_id)
        wait_for(lambda: text_of(session, "card-needs") == needs, what=f"the needs of {app_id}")
        assert text_of(session, "card-perms") == permissions
        assert (text_of(session, "card-port") if shown(session, "card-port") else None) == port_line
        session.execute_script("document.querySelector('#card [data-close=card]').click();")

    # Opening B's card took its New corner away, and the badge says it now.
    assert ["card_seen", {"id": "b", "version": "1.0.0"}] in session.execute_script("return window.sent")
    b_tile = {t["id"]: t for t in tiles(session)}["b"]
    assert b_tile["chips"] == ["Planted 1.0.0", "New"]
    assert session.execute_script("return document.querySelectorAll('#catalog .corner.new').length") == 0
    screenshot(session, "fake-grid.png")


# Manifests that take a while to come, counting how many the page waits for at once; the fourth never
# comes at all.
SLOW_MANIFESTS = """
const [answers, ids] = arguments;
const real = window.quibBridge;
window.manifests = { waiting: 0, most: 0, asked: [] };
window.quibBridge = {
  listen: real.listen,
  invoke(name, args) {
    if (name === 'quib_manifest') {
      const seen = window.manifests;
      seen.asked.push(args.id);
      seen.waiting += 1;
      seen.most = Math.max(seen.most, seen.waiting);
      return new Promise((resolve, reject) => setTimeout(() => {
        seen.waiting -= 1;
        if (args.id === ids[3]) reject('No manifest.');
        else resolve({ name: args.id, version: '1.0.0', entry: 'app.py', verified: true });
      }, 40));
    }
    if (name in answers) return Promise.resolve(answers[name]);
    return real.invoke(name, args);
  },
};
document.getElementById('catalog-retry').click();
"""


def test_a_large_catalogue_has_its_manifests_read_a_few_at_a_time(page):
    session = page()
    ids = [f"app-{n:02d}" for n in range(20)]
    answers = {"quib_list": {"catalog": [row(app_id) for app_id in ids], "installed": []},
               "quib_status": {"running": []}, "catalog_marks": {}}
    session.execute_script(SLOW_MANIFESTS, answers, ids)
    # Every manifest that came is drawn; the one that failed leaves its tile without the badge.
    wait_for(lambda: [t["chips"] for t in tiles(session)] ==
             [["1.0.0"] if app_id == ids[3] else ["1.0.0", "Reviewed"] for app_id in ids],
             what="the tiles of every manifest that came")
    seen = session.execute_script("return window.manifests")
    assert sorted(seen["asked"]) == ids
    assert seen["most"] == 6


START_CASES = [
    # (what quib_start gives, the button pressed, the toast, the failure box: head, text, its buttons)
    ({"started": True, "port": 8123, "loaded": ["llm-small", {"id": "whisper"}, ""]}, "Start",
     "A is running on port 8123. It loaded llm-small and whisper on your Kemro first.", None),
    ({"started": True, "already": True, "port": 8123}, "Start", "A was already running.", None),
    ({"started": False, "missing": [{"kind": "speech"}, {"kind": "llm"}]}, "Start", None,
     ("That did not work", "A needs speech and llm on your Kemro, and it is not loaded.", ["Put it away"])),
    ({"started": False, "missing": [{"kind": "speech"}]}, "Load and start", None,
     ("That did not work", "A needs speech on your Kemro, and it is not loaded. The quib tried to load one first and "
      "could not, so either your Kemro has no model of that kind or none of them fits in the NPU units that are free.",
      ["Put it away"])),
    ({"__reject": None}, "Start", None,
     ("That did not work", "Something went wrong and nothing said what.", ["Put it away"])),
    ({"__reject": "A plain sentence."}, "Start", None, ("That did not work", "A plain sentence.", ["Put it away"])),
    ({"__reject": {"message": "Boom.", "commentary": [], "trouble": {"head": "It fell over", "also": "Try later.",
                                                                      "offerPort": None, "offerLog": True}}},
     "Start", None, ("It fell over", "Boom. Try later.", ["Show the log", "Put it away"])),
]


@pytest.mark.parametrize("given, pressed, said, box", START_CASES)
def test_what_a_start_says(page, given, pressed, said, box):
    session = page()
    verdict = {"canStart": pressed != "Load and start", "canLoadAndStart": True, "sentence": "", "needs": [], "prefers": []}
    answers = {
        "quib_list": {"catalog": [row("a", installed="1.0.0")],
                      "installed": [{"id": "a", "name": "A", "version": "1.0.0", "updateAvailable": None, "usualPort": None}]},
        "quib_status": {"running": []},
        "quib_models": {"models": None, "shortBy": {}, "needs": {"a": verdict}},
        # After a refusal the page judges again from the launcher's cache, which knows the model is missing.
        "app_needs": {"models": None, "shortBy": {}, "needs": {"a": {**verdict, "canStart": False}}},
        "quib_start": given,
    }
    session.execute_script(FAKE_BRIDGE, answers, {"a": {"name": "A", "version": "1.0.0", "entry": "app.py"}})
    wait_for(lambda: len(tiles(session)) == 1, what="the tile")
    open_card(session, "a")
    wait_for(lambda: any(b == pressed and enabled for b, enabled in buttons(session, "card-actions")),
             what=f"an enabled {pressed!r}")
    if pressed == "Load and start":
        assert buttons(session, "card-actions")[0] == ("Start", False)
    # From here on the device reads agree with the cache: the model is missing.
    session.execute_script("window.fakeAnswers.quib_models = window.fakeAnswers.app_needs;")
    press(session, "card-actions", pressed)
    job_done(session)
    starts = [args for name, args in session.execute_script("return window.sent") if name == "quib_start"]
    assert starts == [{"id": "a", "port": None, "load": pressed == "Load and start"}]
    if said:
        toast(session, said)
    if box is None:
        assert not shown(session, "card-trouble")
    else:
        head, text, offers = box
        assert shown(session, "card-trouble")
        assert (text_of(session, "card-trouble-head"), text_of(session, "card-trouble-text")) == (head, text)
        assert [b for b, _ in buttons(session, "card-trouble-actions")] == offers
        # The Running row carries the failure's own message, without the advice after it.
        message = text.removesuffix(" Try later.")
        assert message in session.execute_script("return document.querySelector('#installed .row').textContent")
        # A refusal for a missing model goes by itself once the verdict says the app can start;
        # other failures stay.
        session.execute_script("window.fakeAnswers.quib_models = { models: null, shortBy: {}, needs: { a: {"
                               " canStart: true, canLoadAndStart: true, sentence: '', needs: [], prefers: [] } } };"
                               "window.sent = [];"
                               "document.getElementById('catalog-retry').click();")
        wait_for(lambda: "quib_models" in [name for name, _ in session.execute_script("return window.sent")],
                 what="the models read again")
        wait_for(lambda: shown(session, "card-actions") and buttons(session, "card-actions")[0] == ("Start", True),
                 what="the card drawn with the new verdict")
        assert shown(session, "card-trouble") == (given.get("started") is not False)


def test_a_view_shown_from_the_top_bar_starts_at_its_top(page):
    session = page()
    # Every view taller than the window, so that each could keep where the one before was scrolled.
    session.execute_script("document.body.style.minHeight = '4000px';")
    for view in ("settings", "quib", "models", "running", "settings"):
        session.execute_script("window.scrollTo(0, 600);")
        assert session.execute_script("return window.scrollY") == 600
        session.execute_script("document.querySelector(`.view-button[data-view='${arguments[0]}']`).click();", view)
        assert session.execute_script("return window.scrollY") == 0, view
    # The view already shown stays where it is.
    session.execute_script("window.scrollTo(0, 600);")
    session.execute_script("document.querySelector(`.view-button[data-view='settings']`).click();")
    assert session.execute_script("return window.scrollY") == 600
