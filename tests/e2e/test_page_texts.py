"""What the main window's page says follows the state: the card's version after an update, the port a
failure offers, the Models view without a Kemro, the log opened on its newest lines and the card of an
app the catalogue does not know. The real launcher with the stand-in engine, site and Kemro, and,
where only the page's own reading is judged, a bridge of the test's own."""

import socket

import pytest

from quib_e2e import LAUNCHER, RUNTIME, invoke, wait_for
# The page, its fixtures and its helpers are those of the main page's and the models' tests.
from test_main_page import (FAKE_BRIDGE, app_ports, buttons, fresh_site, home, job_done, open_card,  # noqa: F401
                            package, page, plant, port_is_free, post_json, press, row, screenshot, shown, site,
                            text_of, tiles, toast)
from test_models import kemro  # noqa: F401

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} or {RUNTIME} is not built")


def test_the_card_says_the_version_an_update_brought(page, fresh_site):
    session = page()
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles")
    plant(session, "weather-desk")
    wait_for(lambda: (text_of(session, "card-line") or "").startswith("Version 1.0.0 "), what="the card's version")
    post_json(fresh_site + "/_control", {"versions": {"weather-desk": "1.1.0"}})
    # Any job that changes what is installed makes the page read everything again.
    assert invoke(session, "quib_stop", {"id": "weather-desk"})["ok"]
    wait_for(lambda: ("Update to 1.1.0", True) in buttons(session, "card-actions"), what="the update offer")
    press(session, "card-actions", "Update to 1.1.0")
    job_done(session)
    toast(session, "Weather Desk is on 1.1.0.")
    wait_for(lambda: (text_of(session, "card-line") or "").startswith("Version 1.1.0 "),
             what=f"the card to say 1.1.0 (it says {text_of(session, 'card-line')!r})")
    screenshot(session, "card-after-update.png")


def manifest_reads(session, app_id):
    return [args for name, args in session.execute_script("return window.sent")
            if name == "quib_manifest" and args["id"] == app_id]


@pytest.mark.parametrize("catalogue, kept, read_again", [
    ("1.0.0", "1.0.0", False),
    ("1.0", "1.0.0", False),
    ("1.1.0", "1.0.0", True),
    ("1.0.0-rc1", "1.0.0", True),
])
def test_a_kept_manifest_is_read_again_when_the_catalogue_names_another_version(page, catalogue, kept, read_again):
    session = page()
    answers = {"quib_list": {"catalog": [{**row("a"), "version": catalogue}], "installed": []},
               "quib_status": {"running": []}, "catalog_marks": {}}
    session.execute_script(FAKE_BRIDGE, answers, {"a": {"name": "A", "version": kept, "entry": "app.py"}})
    wait_for(lambda: len(manifest_reads(session, "a")) == 1 and len(tiles(session)) == 1, what="the first manifest")
    session.execute_script("window.fakeManifests.a.version = arguments[0];"
                           "document.getElementById('catalog-retry').click();", catalogue)
    wait_for(lambda: [name for name, _ in session.execute_script("return window.sent")].count("quib_list") == 2,
             what="the second read of the catalogue")
    # The second refresh has read the models, its last step, once its manifests have come.
    wait_for(lambda: [name for name, _ in session.execute_script("return window.sent")].count("quib_models") == 2,
             what="the second refresh to end")
    assert len(manifest_reads(session, "a")) == (2 if read_again else 1)


def test_a_manifest_is_read_again_after_its_apps_update(page):
    session = page()
    planted = {"catalog": [row("a", installed="1.0.0")],
               "installed": [{"id": "a", "name": "A", "version": "1.0.0", "updateAvailable": "1.0.0", "usualPort": None}]}
    answers = {"quib_list": planted, "quib_status": {"running": []}, "catalog_marks": {},
               "quib_update": {"updated": True, "version": "1.0.0"}}
    session.execute_script(FAKE_BRIDGE, answers,
                           {"a": {"name": "A", "version": "1.0.0", "entry": "app.py", "description": "Before."}})
    wait_for(lambda: len(tiles(session)) == 1, what="the tile")
    open_card(session, "a")
    wait_for(lambda: text_of(session, "card-desc") == "Before.", what="the card's description")
    # The catalogue names the same version as before; the update still brings what the manifest says now.
    session.execute_script("window.fakeManifests.a.description = 'After.';")
    press(session, "card-actions", "Update to 1.0.0")
    toast(session, "A is on 1.0.0.")
    wait_for(lambda: text_of(session, "card-desc") == "After.", what="the card's new description")
    assert len(manifest_reads(session, "a")) == 2


def test_the_port_offered_after_a_taken_one_is_none_a_running_app_answers_on(page, kemro, app_ports):
    session = page()
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles")
    taken = app_ports["weather-desk"]
    assert port_is_free(taken + 1) and port_is_free(taken + 2), "the ports after Weather Desk's are meant to be free"
    plant(session, "weather-desk")
    session.execute_script("document.querySelector('#card [data-close=card]').click();")
    plant(session, "voice-notes")
    # Voice Notes runs on the port after Weather Desk's own, as the page's status read knows.
    started = invoke(session, "quib_start", {"id": "voice-notes", "port": taken + 1, "load": True})
    assert started["ok"] and started["value"]["port"] == taken + 1, started
    wait_for(lambda: text_of(session, "tally") == "1", what="Voice Notes in the running list")
    session.execute_script("document.querySelector('#card [data-close=card]').click();")
    open_card(session, "weather-desk")
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", taken))
    holder.listen()
    try:
        press(session, "card-actions", "Start")
        wait_for(lambda: shown(session, "card-trouble"), timeout=60, what="the failure box")
        assert text_of(session, "card-trouble-head") == "That port is taken"
        offered = session.execute_script("return document.querySelector('#card-trouble-actions input').value")
        screenshot(session, "port-offer.png")
        assert offered == str(taken + 2)
    finally:
        holder.close()
    assert invoke(session, "quib_stop", {"id": "voice-notes"})["ok"]


DISK_EMPTY = "Nothing else is downloaded. KemroOS is where a model is downloaded."
LOADED_EMPTY = "Nothing is loaded, so no app that needs a model can run yet."


def models_view(session):
    return {"npu": text_of(session, "npu-line"), "loaded-empty": shown(session, "models-loaded-empty"),
            "loaded-note": text_of(session, "models-loaded-empty"), "disk": text_of(session, "models-disk-note"),
            "rows": session.execute_script("return document.querySelectorAll('#view-models .row').length")}


def test_the_models_view_without_a_kemro_on_file_says_nothing_is_there(page):
    session = page()
    session.execute_script("document.querySelector('.view-button[data-view=models]').click();")
    wait_for(lambda: text_of(session, "npu-line") != "Asking your Kemro.", timeout=60, what="the models answer")
    npu = text_of(session, "npu-line")
    assert "Kemro" in npu, npu
    screenshot(session, "models-no-device.png")
    assert models_view(session) == {"npu": npu, "loaded-empty": True, "loaded-note": LOADED_EMPTY, "disk": DISK_EMPTY,
                                    "rows": 0}


def test_the_models_view_with_no_picture_of_the_device_says_nothing_is_there(page):
    session = page()
    answers = {"quib_list": {"catalog": [row("a")], "installed": []}, "quib_status": {"running": []},
               "catalog_marks": {}, "quib_models": {"models": None, "shortBy": {}, "needs": {}}}
    session.execute_script(FAKE_BRIDGE, answers, {})
    session.execute_script("document.querySelector('.view-button[data-view=models]').click();")
    wait_for(lambda: text_of(session, "npu-line") != "Asking your Kemro.", what="the models answer")
    assert models_view(session) == {"npu": "Your Kemro did not say how many NPU units it has.", "loaded-empty": True,
                                    "loaded-note": LOADED_EMPTY, "disk": DISK_EMPTY, "rows": 0}


def test_the_log_opens_on_its_newest_lines(page):
    session = page()
    lines = [f"line {n} of what the app wrote" for n in range(1, 61)]
    lines[-1] = "RuntimeError: the reason it stopped"
    answers = {"quib_list": {"catalog": [row("a", installed="1.0.0")],
                             "installed": [{"id": "a", "name": "A", "version": "1.0.0", "updateAvailable": None,
                                            "usualPort": None}]},
               "quib_status": {"running": []}, "catalog_marks": {}, "quib_log": "\n".join(lines)}
    session.execute_script(FAKE_BRIDGE, answers, {"a": {"name": "A", "version": "1.0.0", "entry": "app.py"}})
    session.execute_script("document.querySelector('[data-view=running]').click();")
    wait_for(lambda: ("Log", True) in buttons(session, "installed"), what="the row's Log button")
    press(session, "installed", "Log")
    wait_for(lambda: session.execute_script("return document.getElementById('logs').open"), what="the log dialog")
    box = session.execute_script("""
        const body = document.getElementById('logs-body');
        return { top: body.scrollTop, height: body.clientHeight, whole: body.scrollHeight };""")
    screenshot(session, "log-newest.png")
    assert box["whole"] > box["height"] * 2, "the log was meant to be longer than its box"
    assert box["top"] + box["height"] >= box["whole"] - 1, box


def test_the_card_of_an_app_the_catalogue_does_not_know_offers_nothing_to_plant(page):
    session = page(["kemroquib://install/ghost-app"])
    wait_for(lambda: session.execute_script("return document.getElementById('card').open"), what="the card")
    wait_for(lambda: text_of(session, "card-needs") != "Reading the catalog.", what="the catalogue's answer")
    screenshot(session, "card-unknown-app.png")
    assert text_of(session, "card-name") == "ghost-app"
    assert text_of(session, "card-needs") == "The catalog has no entry for ghost-app (404)."
    assert buttons(session, "card-actions") == []
    # An app the catalogue does know but has no release of still says so.
    session.execute_script("document.querySelector('#card [data-close=card]').click();")
    open_card(session, "garden-log")
    assert buttons(session, "card-actions") == [("No release yet", False)]
