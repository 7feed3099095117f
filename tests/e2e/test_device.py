"""Setting the device up end to end: the real launcher with no Kemro on file, the stand-in engine, the
stand-in Kemro on a free port and the stand-in catalogue site. The device banner searches by itself,
a found Kemro is chosen and its key saved, the banner goes and the Models view reads the models; an
engine too old to look opens the manual steps; a key the engine writes back is never shown. After
each test, nothing but device.json in the launcher's home, nothing the launcher printed and nothing
on the page holds the key."""

import json

import pytest
from selenium.webdriver.common.keys import Keys

from quib_e2e import LAUNCHER, RUNTIME, alive, children_of, end_session, standin, wait_for, wait_for_bridge
# The fixtures and helpers of the main page's tests.
from test_main_page import (buttons, fresh_site, home, package, press, record_calls, set_fault,  # noqa: F401
                            shown, site, text_of, toast, app_ports)

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} or {RUNTIME} is not built")

KEY = "e2e-Kemro-Key-41d7"
SEARCHING = "Looking on every USB cable, on this network, and at the KemroOS client."
PASTE_IT = "Paste the key. It is in KemroOS, under Settings, API Key."
SAVED = "Saved. The key is on this computer now, and it is not shown again."
NPU_LINE = "4 of 8 free. A model stays resident while it is loaded, and its units are what that costs."
TOO_OLD = ("The quib inside this copy of the launcher is older than the command that looks for a Kemro. Type the "
           "address in yourself for now; the next launcher update carries a quib that can look.")


@pytest.fixture
def kemro():
    """The stand-in Kemro on a free port with its own key; its base address. Nothing is on file."""
    with standin("kemro_device.py", "--key", KEY) as base:
        yield base


@pytest.fixture
def output(tmp_path):
    return tmp_path / "launcher-output.txt"


@pytest.fixture
def page(launch, package, home, fresh_site, kemro, output, tmp_path):
    """open() starts the launcher on the throwaway home, its engine looking for Kemros only at the
    stand-in, with everything the launcher prints written to `output`; it waits for the boot."""
    # The driver matches the program by name, so the wrapper that keeps the launcher's output is
    # called as the launcher is; it hands over to the packaged launcher with exec (same process).
    wrapper = tmp_path / "keep-output" / package.name
    wrapper.parent.mkdir()
    wrapper.write_text(f'#!/bin/sh\nexec "{package}" "$@" >>"{output}" 2>&1\n')
    wrapper.chmod(0o755)
    sessions = []

    def open_page():
        session = launch(wrapper, env={
            "QUIB_LAUNCHER_HOME": str(home),
            "QUIB_STANDIN_SITE": fresh_site,
            "QUIB_STANDIN_DEVICES": kemro,
        })
        session.set_window_size(1280, 800)
        wait_for_bridge(session)
        wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"),
                 timeout=60, what="the page to boot")
        sessions.append(session)
        return session

    yield open_page
    for session in sessions:
        ended(session)


def ended(session):
    """Ends the launcher and checks that neither it nor any engine child it had is left."""
    launcher = session.program_pids[0]
    if not alive(launcher):
        return
    family = [launcher] + children_of(launcher)
    end_session(session)
    for pid in family:
        wait_for(lambda: not alive(pid), what=f"process {pid} to end")


def key_on_the_page(session):
    """Whether the key is anywhere in the document, its fields' values included."""
    return session.execute_script("""
        const key = arguments[0];
        if (document.documentElement.outerHTML.includes(key)) return true;
        return Array.from(document.querySelectorAll('input, textarea')).some((f) => f.value.includes(key));""", KEY)


def files_holding_the_key(home, output):
    found = []
    for path in [*home.rglob("*"), output]:
        if path.is_file() and not path.is_symlink() and KEY.encode() in path.read_bytes():
            found.append(str(path.relative_to(home) if path.is_relative_to(home) else path))
    return found


def found_rows(session):
    return session.execute_script("""
        return Array.from(document.querySelectorAll('#device-found .row')).map((r) => [
          r.querySelector('.row-name').textContent,
          Array.from(r.querySelectorAll('.fact')).map((f) => f.textContent)]);""")


def type_key(session, text):
    field = session.find_element("id", "device-key")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(Keys.BACKSPACE)
    if text:
        field.send_keys(text)


def save_calls(session):
    return [call for call in session.execute_script("return window.calls") if call["name"] == "device_save"]


def test_the_kemro_is_found_chosen_and_saved_and_its_models_read(page, home, kemro, output):
    # The search is held back a little, so that the banner can be seen searching.
    set_fault(home, {"find": {"mode": "slow", "seconds": 3}})
    session = page()
    assert shown(session, "device-banner")
    assert text_of(session, "device-found") == SEARCHING
    record_calls(session)

    address = kemro.removeprefix("http://").removesuffix("/v1")
    wait_for(lambda: found_rows(session) == [["Kemro (stand-in)", [f"{address}, on this network", "KMR-STANDIN-0001"]]],
             timeout=30, what=f"the stand-in Kemro among the found ({found_rows(session)})")
    assert not shown(session, "device-key-step") and not shown(session, "device-manual")
    press(session, "device-found", "Use this one")
    assert text_of(session, "device-key-label") == "API key for Kemro (stand-in)"
    assert shown(session, "device-key-step") and not shown(session, "device-manual")
    assert session.execute_script("return document.getElementById('device-base').value") == kemro
    assert session.execute_script("return document.activeElement.id") == "device-key"

    # No key: nothing is sent.
    press(session, "device-key-step", "Save the key")
    toast(session, PASTE_IT)
    assert save_calls(session) == []

    # A wrong key: the engine's own words, and both fields keep what was typed.
    type_key(session, "not-the-key")
    press(session, "device-key-step", "Save the key")
    toast(session, f"The Kemro at {kemro} did not accept that key.")
    assert session.execute_script("return document.getElementById('device-key').value") == "not-the-key"
    assert shown(session, "device-banner")

    type_key(session, KEY)
    press(session, "device-key-step", "Save the key")
    toast(session, SAVED)
    assert [call["args"] for call in save_calls(session)][-1] == {"base": kemro, "key": KEY}
    wait_for(lambda: not shown(session, "device-banner"), what="the banner to go")
    assert session.execute_script("return document.getElementById('device-key').value") == ""
    assert json.loads((home / ".kemroapps" / "device.json").read_text())["base"] == kemro
    assert text_of(session, "settings-device") == (
        f"The Kemro on file is at {kemro}. The key is in {home / '.kemroapps'}, at mode 0600.")

    session.execute_script("document.querySelector('.view-button[data-view=models]').click();")
    wait_for(lambda: text_of(session, "npu-line") == NPU_LINE, what=f"the NPU line ({text_of(session, 'npu-line')})")

    # "Change it" brings the banner back with a new search, while the device stays on file.
    set_fault(home, {})
    session.execute_script("document.querySelector('.view-button[data-view=settings]').click();")
    session.find_element("id", "settings-device-change").click()
    assert shown(session, "view-quib") and shown(session, "device-banner")
    wait_for(lambda: len(found_rows(session)) == 1, what="the new search")

    session.execute_script("window.calls = [];")
    assert not key_on_the_page(session)
    ended(session)
    assert files_holding_the_key(home, output) == [".kemroapps/device.json"]


def test_an_engine_too_old_to_look_opens_the_manual_steps(page, home, kemro, output):
    set_fault(home, {"find": "old"})
    session = page()
    wait_for(lambda: text_of(session, "device-found") == TOO_OLD, timeout=30, what="the older-quib line")
    assert shown(session, "device-manual") and shown(session, "device-key-step")
    assert text_of(session, "device-key-label") == "API key for your Kemro"

    session.find_element("id", "device-base").send_keys(f"  {kemro}  ")
    type_key(session, KEY)
    press(session, "device-key-step", "Save the key")
    toast(session, SAVED)
    wait_for(lambda: not shown(session, "device-banner"), what="the banner to go")
    assert json.loads((home / ".kemroapps" / "device.json").read_text())["base"] == kemro
    assert not key_on_the_page(session)
    ended(session)
    assert files_holding_the_key(home, output) == [".kemroapps/device.json"]


def test_bad_addresses_and_an_engine_that_writes_the_key_back_never_show_it(page, home, kemro, output):
    session = page()
    wait_for(lambda: len(found_rows(session)) == 1, timeout=30, what="the search")
    press(session, "device-banner", "Type the address myself")
    assert session.execute_script("return document.activeElement.id") == "device-base"

    base = session.find_element("id", "device-base")
    base.send_keys("file:///etc/passwd")
    type_key(session, KEY)
    press(session, "device-key-step", "Save the key")
    toast(session, "That is not an address the quib can save. A Kemro's address begins with http:// or https://, "
                   "like http://192.168.1.40:8080/v1.")

    base.send_keys(Keys.CONTROL, "a")
    base.send_keys(kemro)
    set_fault(home, {"device": "echokey"})
    press(session, "device-key-step", "Save the key")
    toast(session, "Could not save the key [key].")
    assert shown(session, "device-banner")
    # The field keeps what was typed, as after any failure; take it away before looking for the key.
    type_key(session, "")
    assert not key_on_the_page(session)
    ended(session)
    assert files_holding_the_key(home, output) == []
