"""The main window's page keeps what the user is doing and stays answerable: toasts over open
dialogs, redraws that keep focus and typed values, progress bars that say their value, sentences
with a missing figure, and outside texts of any length. The real launcher with the stand-in engine
and site, and, where the page's own words are judged, a bridge of the test's own."""

import re

import pytest
from selenium.webdriver.common.keys import Keys

from quib_e2e import LAUNCHER, RUNTIME, copy_program, package_with_engine, wait_for
# The page, its fixtures and its helpers are those of the main page's tests.
from test_main_page import (FAKE_BRIDGE, app_ports, buttons, fresh_site, home, job_done, open_card,  # noqa: F401
                            page, plant, post_json, press, row, screenshot, shown, site, text_of, tiles, toast)

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} or {RUNTIME} is not built")


@pytest.fixture
def stamp():
    """Whether the package's runtime carries its runtime.json (the interpreter's and engine's facts)."""
    return True


@pytest.fixture
def package(tmp_path, stamp):
    if stamp:
        return package_with_engine(tmp_path / "package")
    folder = tmp_path / "package"
    folder.mkdir()
    copy_program(folder)
    runtime = folder / "runtime"
    runtime.mkdir()
    for entry in RUNTIME.iterdir():
        if entry.name != "runtime.json":
            (runtime / entry.name).symlink_to(entry.resolve(), target_is_directory=entry.is_dir())
    return folder / LAUNCHER.name


# Holds back the answers of one command for a while, as a slow engine would.
DELAY = """
const [name, ms] = arguments;
const inner = window.quibBridge.invoke;
window.quibBridge = {
  listen: window.quibBridge.listen,
  invoke(asked, args) {
    return asked === name ? new Promise((done) => setTimeout(done, ms)).then(() => inner(asked, args)) : inner(asked, args);
  },
};
"""

# Whether the toast is shown, is what is hit at its own centre, and has not taken the focus.
ON_TOP = """
function toastOnTop() {
  const toast = document.getElementById('toast');
  if (toast.hidden) return false;
  const box = toast.getBoundingClientRect();
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return (hit === toast || toast.contains(hit)) && document.activeElement !== toast;
}
"""
TOAST_ON_TOP = ON_TOP + "return toastOnTop();"


def refreshed(session):
    """Reads everything again, as the page does after a change, and waits until it has drawn: the
    models are the last thing a refresh reads."""
    before = session.execute_script("return window.sent.filter(([name]) => name === 'quib_models').length")
    session.execute_script("document.getElementById('catalog-retry').click();")
    wait_for(lambda: session.execute_script(
        "return window.sent.filter(([name]) => name === 'quib_models').length") > before, what="the refresh")
    session.execute_async_script("const done = arguments[arguments.length - 1];"
                                 "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")


def one_app(running=None, **installed):
    verdict = {"canStart": True, "canLoadAndStart": False, "sentence": "", "needs": [], "prefers": []}
    return {
        "quib_list": {"catalog": [row("a", installed="1.0.0")],
                      "installed": [{"id": "a", "name": "A", "version": "1.0.0", "updateAvailable": None,
                                     "usualPort": None, **installed}]},
        "quib_status": {"running": running or []},
        "quib_models": {"models": {"npu": {"total": 8, "used": 2, "available": 6}, "loaded": [], "downloaded": []},
                        "shortBy": {}, "needs": {"a": verdict}},
        "quib_log": "the last line",
    }


MANIFEST = {"a": {"name": "A", "version": "1.0.0", "entry": "app.py", "requires": {"ports": [8095]}}}


def test_a_toast_shows_above_an_open_card_and_log(page):
    session = page()
    answers = one_app()
    answers["quib_start"] = {"started": True, "port": 8123}
    session.execute_script(FAKE_BRIDGE, answers, MANIFEST)
    wait_for(lambda: len(tiles(session)) == 1, what="the tile")

    open_card(session, "a")
    press(session, "card-actions", "Start")
    toast(session, "A is running on port 8123.")
    assert session.execute_script(TOAST_ON_TOP), "the toast is drawn beneath the card"
    screenshot(session, "toast-over-card.png")
    # Closing the card leaves the toast where it can be seen.
    assert session.execute_async_script(ON_TOP + """
        const done = arguments[arguments.length - 1];
        document.querySelector('#card [data-close=card]').click();
        requestAnimationFrame(() => done(toastOnTop()));""")

    # A job's toast that arrives while the log is open shows above the log.
    session.execute_script(DELAY, "quib_start", 1500)
    answers["quib_start"] = {"started": True, "port": 8124}
    session.execute_script("window.fakeAnswers.quib_start = arguments[0];"
                           "document.querySelector('[data-view=running]').click();", answers["quib_start"])
    press(session, "installed", "Start")
    press(session, "installed", "Log")
    wait_for(lambda: session.execute_script("return document.getElementById('logs').open"), what="the log")
    toast(session, "A is running on port 8124.")
    assert session.execute_script("return document.getElementById('logs').open")
    assert session.execute_script(TOAST_ON_TOP), "the toast is drawn beneath the log"


def test_a_redraw_keeps_focus_typed_values_and_elements(page):
    session = page()
    answers = one_app(usualPort=8095)
    answers["quib_start"] = {"__reject": {"message": "Port 8095 is taken.", "commentary": [], "trouble": {
        "head": "That port is taken", "also": "", "offerPort": 8095, "offerLog": True}}}
    session.execute_script(FAKE_BRIDGE, answers, MANIFEST)
    wait_for(lambda: len(tiles(session)) == 1, what="the tile")
    session.execute_script("document.querySelector('#catalog .tile').kept = true;")

    open_card(session, "a")
    press(session, "card-actions", "Start")
    wait_for(lambda: shown(session, "card-trouble"), what="the failure box")
    field = session.find_element("css selector", "#card-trouble-actions input")
    field.click()
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("9000")
    session.execute_script("arguments[0].kept = true;", field)
    for _ in range(2):
        refreshed(session)
        assert session.execute_script("""
            const field = document.querySelector('#card-trouble-actions input');
            return [field.kept === true, field.value, document.activeElement === field];""") == [True, "9000", True]
    assert session.execute_script("return document.querySelector('#catalog .tile').kept") is True

    session.execute_script("window.fakeAnswers.quib_start = { started: true, port: 9000 };")
    press(session, "card-trouble-actions", "Try that port")
    toast(session, "A is running on port 9000.")
    starts = [args for name, args in session.execute_script("return window.sent") if name == "quib_start"]
    assert starts[-1] == {"id": "a", "port": 9000, "load": False}

    # A Running row's button keeps the focus while the row around it changes.
    session.execute_script("""
        window.fakeAnswers.quib_status = { running: [{ id: 'a', port: 9000, uptime: 60, url: 'http://127.0.0.1:9000/' }] };
        document.querySelector('#card [data-close=card]').click();
        document.querySelector('[data-view=running]').click();""")
    refreshed(session)
    assert [b for b, _ in buttons(session, "installed")] == ["Open", "In browser", "Stop", "Log", "Remove"]
    session.execute_script("const stop = Array.from(document.querySelectorAll('#installed button'))"
                           ".find((b) => b.textContent === 'Stop'); stop.focus(); stop.kept = true;")
    for uptime, said in ((600, "Up 10 min"), (1200, "Up 20 min")):
        session.execute_script("window.fakeAnswers.quib_status.running[0].uptime = arguments[0];", uptime)
        refreshed(session)
        assert said in text_of(session, "installed")
        assert session.execute_script("return document.activeElement.kept === true && "
                                      "document.activeElement.textContent === 'Stop'")


# Holds back every status read until the test answers it: window.heldStatus[i](answer) answers the
# i-th read.
HOLD_STATUS = """
const inner = window.quibBridge.invoke;
window.heldStatus = [];
window.quibBridge = {
  listen: window.quibBridge.listen,
  invoke(name, args) {
    return name === 'quib_status' ? new Promise((answer) => window.heldStatus.push(answer)) : inner(name, args);
  },
};
"""

MODEL_READS = "return window.sent.filter(([name]) => name === 'quib_models').length"


@pytest.mark.parametrize("order", [(1, 0), (0, 1)], ids=["older-answer-last", "in-order"])
def test_an_older_status_answer_never_replaces_a_newer_one(page, order):
    session = page()
    session.execute_script(FAKE_BRIDGE, one_app(), MANIFEST)
    wait_for(lambda: "Stopped" in (text_of(session, "installed") or "") and session.execute_script(MODEL_READS) > 0,
             what="the fake's first refresh")
    session.execute_script(HOLD_STATUS)
    # Two reads, started one after the other: the second one's answer is the newer.
    session.execute_script("const retry = document.getElementById('catalog-retry'); retry.click(); retry.click();")
    wait_for(lambda: session.execute_script("return window.heldStatus.length") >= 2, what="both status reads")
    answers = [{"running": []}, {"running": [{"id": "a", "port": 8123, "uptime": 60}]}]
    for read in order:
        before = session.execute_script(MODEL_READS)
        session.execute_script("window.heldStatus[arguments[0]](arguments[1]);", read, answers[read])
        # A refresh reads the models last, once it has drawn what it read.
        wait_for(lambda: session.execute_script(MODEL_READS) > before, what=f"the refresh of read {read}")
    session.execute_async_script("const done = arguments[arguments.length - 1];"
                                 "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
    assert text_of(session, "tally") == "1"
    facts = text_of(session, "installed")
    assert "Port 8123" in facts and "Stopped" not in facts, facts


def test_progress_bars_say_their_value(page):
    session = page()
    answers = one_app(updateAvailable="1.1.0")
    answers["quib_update"] = {"updated": True, "version": "1.1.0"}
    session.execute_script(FAKE_BRIDGE, answers, MANIFEST)
    session.execute_script(DELAY, "quib_update", 60000)
    wait_for(lambda: len(tiles(session)) == 1, what="the tile")
    wait_for(lambda: session.execute_script("""
        const bar = document.getElementById('npu-bar').parentElement;
        return [bar.getAttribute('role'), bar.getAttribute('aria-valuenow'), bar.getAttribute('aria-valuemax')];""")
             == ["meter", "25", "100"], what="the NPU meter to say 2 of 8 units in use")

    open_card(session, "a")
    press(session, "card-actions", "Update to 1.1.0")
    bars = session.execute_script("""
        return Array.from(document.querySelectorAll('#card-progress .bar, #installed .bar')).map((bar) => [
          bar.getAttribute('role'), bar.getAttribute('aria-valuemin'), bar.getAttribute('aria-valuemax'),
          bar.getAttribute('aria-valuenow'), bar.firstElementChild.style.width]);""")
    assert bars == [["progressbar", "0", "100", "5", "5%"]] * 2
    assert session.execute_script("return document.getElementById('update-bar').getAttribute('role')") == "progressbar"


def test_the_running_rows_bar_moves_with_the_steps(page, fresh_site):
    session = page()
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles")
    plant(session, "weather-desk")
    post_json(fresh_site + "/_control", {"versions": {"weather-desk": "1.1.0"}})
    session.execute_script("document.getElementById('catalog-retry').click();")
    wait_for(lambda: ("Update to 1.1.0", True) in buttons(session, "card-actions"), what="the update offer")
    # Every bar the Running row shows during the job, and every value it says.
    session.execute_script("""
        window.rowBars = new Set();
        window.rowValues = [];
        new MutationObserver(() => {
          const bar = document.querySelector('#installed .row[data-id="weather-desk"] .bar');
          if (!bar) return;
          window.rowBars.add(bar);
          window.rowValues.push([bar.getAttribute('role'), bar.getAttribute('aria-valuenow'), bar.firstElementChild.style.width]);
        }).observe(document.getElementById('installed'), { subtree: true, childList: true, attributes: true });""")
    press(session, "card-actions", "Update to 1.1.0")
    job_done(session)
    toast(session, "Weather Desk is on 1.1.0.")
    values = session.execute_script("return window.rowValues")
    assert len({value for _, value, _ in values}) > 1, values
    assert all(role == "progressbar" and width == f"{value}%" for role, value, width in values), values
    # One bar for the whole job: its width moves instead of a new bar jumping to it.
    assert session.execute_script("return window.rowBars.size") == 1


BAD_WORDS = re.compile(r"\b(?:null|undefined|NaN)\b|\[object |\s[.,;]")


def visible_words(session):
    return session.execute_script("return document.body.innerText")


def no_bad_words(session, where):
    words = visible_words(session)
    found = BAD_WORDS.search(words)
    assert not found, f"{where}: {found.group(0)!r} in {words!r}"


@pytest.mark.parametrize("stamp", [False])
def test_no_view_shows_a_missing_figure(page):
    session = page()
    verdicts = {
        "a": {"canStart": True, "needs": [{"loaded": True}, {"kind": None, "loaded": False}], "prefers": [{}]},
        "b": {"canStart": False, "canLoadAndStart": True, "sentence": None, "needs": [], "prefers": []},
    }
    models = {"models": {"npu": {"total": 8}, "loaded": [{}], "downloaded": [{"id": "m"}]}, "shortBy": {}, "needs": verdicts}
    answers = {
        "quib_list": {"catalog": [{"id": "a", "release": "ready", "installed": "1.0.0"},
                                  {"id": "b", "release": "ready", "installed": "1.0.0"},
                                  {"id": "c", "release": "pending"}],
                      "installed": [{"id": "a", "usualPort": 9000}, {"id": "b", "updateAvailable": "2.0.0"}]},
        "quib_status": {"running": [{"id": "a", "restartToUpdate": True, "health": "unavailable",
                                     "models": {"unmet": [None], "lost": {"llm": None}}}]},
        "device_current": {"configured": True, "base": None},
        "catalog_marks": {"a": {"fresh": True, "update": None}},
        "social_counts": {"a": {"stack": {"kind": "heap", "rows": [5, 4]}}, "b": {"stack": {"kind": "none"}}},
        "quib_models": models,
        "app_needs": models,
        "quib_load_model": models,
        "quib_start": {"started": False, "missing": [{}]},
        "quib_update": {"updated": True},
        "quib_log": "",
        "device_find": {"blocked": True, "found": [{}]},
        "quib_check": {"updates": [{}], "unreachable": [None]},
        "quib_doctor": {"findings": [{}, {"ok": False, "message": "The quib could not check one thing."}]},
        "quib_account_save": {"configured": True, "label": None},
        "quib_social": {"state": "ok", "message": None,
                        "social": {"comments": [{"author": {}}], "stack": {"kind": "seeds", "rows": [1]}}},
    }
    manifests = {"a": {}, "b": {"entry": "app.py", "requires": {"device": {"models": [None]}}}}
    session.execute_script(FAKE_BRIDGE, answers, manifests)
    wait_for(lambda: [t["id"] for t in tiles(session)] == ["a", "b", "c"], what="the tiles")
    wait_for(lambda: session.execute_script("return !!document.querySelector('#catalog .seeds')"), what="the piles")
    no_bad_words(session, "the quib view")

    open_card(session, "a")
    wait_for(lambda: text_of(session, "card-needs") != "Reading the catalog.", what="the manifest of a")
    # A manifest that asks for nothing still shows where the app usually comes up.
    assert text_of(session, "card-port") == "It usually comes up on port 9000, because that is where it ran last."
    assert text_of(session, "card-needs") == ("It needs nothing beyond Python. The launcher carries its own Python, "
                                              "so there is nothing to install first.")
    no_bad_words(session, "a's card")
    session.execute_script("document.querySelector('#card [data-close=card]').click();")

    open_card(session, "b")
    press(session, "card-actions", "Load and start")
    job_done(session)
    assert text_of(session, "card-trouble-text").startswith("b needs a model on your Kemro, and it is not loaded.")
    press(session, "card-actions", "Update to 2.0.0")
    toast(session, "b is updated.")
    no_bad_words(session, "b's card")
    session.execute_script("document.querySelector('#card [data-close=card]').click();")

    session.execute_script("document.querySelector('[data-view=running]').click();")
    assert "Restart to update" in text_of(session, "installed")
    no_bad_words(session, "the Running view")
    press(session, "installed", "Log")
    wait_for(lambda: text_of(session, "logs-body") == "The log is empty." and
             session.execute_script("return document.getElementById('logs').open"), what="the log")
    no_bad_words(session, "the log")
    session.execute_script("document.querySelector('#logs [data-close=logs]').click();")

    session.execute_script("document.querySelector('[data-view=models]').click();")
    assert text_of(session, "npu-line").startswith("Your Kemro has 8 NPU units.")
    press(session, "models-disk", "Load")
    toast(session, "m is loaded on your Kemro.")
    no_bad_words(session, "the Models view")

    session.execute_script("document.querySelector('[data-view=settings]').click();")
    assert text_of(session, "settings-device").startswith("A Kemro is on file. The key is in ")
    press(session, "view-settings", "Check everything")
    wait_for(lambda: "The quib could not check one thing." in text_of(session, "doctor-findings"), what="the findings")
    no_bad_words(session, "the doctor's findings")
    press(session, "view-settings", "Look for app updates")
    wait_for(lambda: text_of(session, "doctor-findings") == "An installed app can be updated.", what="the updates")
    no_bad_words(session, "the update check")
    session.find_element("id", "quib-token").send_keys("a-token")
    press(session, "view-settings", "Save token")
    wait_for(lambda: text_of(session, "quib-account-status") == "Token saved", what="the token saved")
    no_bad_words(session, "the Settings view")

    session.execute_script("document.querySelector('[data-view=quib]').click();")
    open_card(session, "a")
    wait_for(lambda: session.execute_script("return !!document.querySelector('#card-comments .comment')"),
             what="the conversation")
    no_bad_words(session, "a's conversation")
    session.execute_script("document.querySelector('#card [data-close=card]').click();")

    press(session, "view-settings", "Change it")
    wait_for(lambda: ("Use this one", True) in buttons(session, "device-found"), what="the found Kemro")
    press(session, "device-found", "Use this one")
    assert text_of(session, "device-key-label") == "API key for your Kemro"
    no_bad_words(session, "the device search")


def test_a_pitch_of_20_mb_leaves_the_page_answering(page):
    session = page()
    answers = {"quib_list": {"catalog": [row("a"), row("b")], "installed": []}, "quib_status": {"running": []}}
    session.execute_script(FAKE_BRIDGE, answers, {})
    wait_for(lambda: len(tiles(session)) == 2, what="the tiles")
    # Made in the page and read twice: 20 MB in one pitch, one word without a break, which is the
    # hardest text to lay out.
    session.execute_script("""
        window.fakeAnswers.quib_list.catalog[0].pitch = 'grows'.repeat(20 * 1024 * 1024 / 5);
        document.getElementById('catalog-retry').click();
        document.getElementById('catalog-retry').click();""")

    def long_pitch_drawn():
        return session.execute_script("""
            const pitch = document.querySelector('#catalog .tile[data-id="a"] .tile-pitch').textContent;
            return pitch.startsWith('growsgrows') ? pitch.length : 0;""")

    shown_length = wait_for(long_pitch_drawn, timeout=60, what="the tile with the long pitch")
    assert shown_length < 10000
    open_card(session, "a")
    assert text_of(session, "card-pitch").startswith("growsgrows")
    assert len(text_of(session, "card-pitch")) < 10000


# Holds back every social read until the test answers it: window.heldSocial[id](answer) answers the
# read for that app.
HOLD_SOCIAL = """
const inner = window.quibBridge.invoke;
window.heldSocial = {};
window.quibBridge = {
  listen: window.quibBridge.listen,
  invoke(name, args) {
    return name === 'quib_social' ? new Promise((answer) => { window.heldSocial[args.id] = answer; }) : inner(name, args);
  },
};
"""

# Counts the page's look-ups of its elements by id: each draw of a view looks its own elements up
# once (the card's conversation, #card-seeds).
COUNT_LOOKUPS = """
const lookUp = document.getElementById.bind(document);
window.looked = {};
document.getElementById = (id) => {
  window.looked[id] = (window.looked[id] || 0) + 1;
  return lookUp(id);
};
"""


def conversation(*comments):
    return {"state": "ok", "social": {"seeds": 1, "mine": False, "comments": [{"author": {"handle": "ada"}, "text": text}
                                                                              for text in comments],
                                      "stack": {"kind": "seeds", "rows": [1], "number": "1", "words": "1 seed"}}}


def test_an_answer_about_one_app_leaves_another_apps_open_card_and_draws_its_own_once(page):
    session = page()
    answers = one_app()
    answers["quib_list"]["catalog"].append(row("b", installed="1.0.0"))
    answers["quib_list"]["installed"].append({"id": "b", "name": "B", "version": "1.0.0", "updateAvailable": None,
                                              "usualPort": None})
    answers["quib_models"]["needs"]["b"] = answers["quib_models"]["needs"]["a"]
    answers["quib_account_save"] = {"configured": True, "label": "Signed in"}
    answers["social_counts"] = {}
    session.execute_script(FAKE_BRIDGE, answers, {**MANIFEST, "b": {"name": "B", "version": "1.0.0", "entry": "app.py"}})
    wait_for(lambda: len(tiles(session)) == 2, what="the tiles")
    session.execute_script(HOLD_SOCIAL + "document.getElementById('quib-token').value = 'a-token';"
                           "document.getElementById('quib-token-save').click();")
    wait_for(lambda: text_of(session, "quib-account-status") == "Signed in", what="the account")

    # B's conversation is asked for, then A's card is opened before it comes.
    open_card(session, "b")
    session.execute_script("document.querySelector('#card [data-close=card]').click();")
    open_card(session, "a")
    wait_for(lambda: session.execute_script("return Object.keys(window.heldSocial).sort()") == ["a", "b"],
             what="both conversations asked for")
    session.execute_script(COUNT_LOOKUPS)

    session.execute_script("window.heldSocial.b(arguments[0]);", conversation("about b"))
    wait_for(lambda: session.execute_script("return !!document.querySelector('#catalog .tile[data-id=\"b\"] .seeds')"),
             what="B's seeds on its tile")
    assert session.execute_script("return window.looked['card-seeds'] || 0") == 0, "B's answer drew A's card"
    assert text_of(session, "card-name") == "A" and "about b" not in text_of(session, "card-comments")

    # A's own answer changes four keys its conversation is drawn from, and draws it once.
    session.execute_script("window.heldSocial.a(arguments[0]);", conversation("about a"))
    wait_for(lambda: "about a" in text_of(session, "card-comments"), what="A's conversation")
    assert session.execute_script("return window.looked['card-seeds'] || 0") == 1


def test_a_finished_job_shows_the_buttons_of_the_verdicts_on_the_new_list(page):
    session = page()
    answers = one_app()
    answers["quib_list"] = {"catalog": [row("a")], "installed": []}
    answers["quib_install"] = {}
    session.execute_script(FAKE_BRIDGE, answers, MANIFEST)
    wait_for(lambda: len(tiles(session)) == 1, what="the tile")
    open_card(session, "a")
    assert buttons(session, "card-actions") == [("Plant it", True)]

    # Planted, it needs a model that is not loaded; the verdict saying so comes a while after the list.
    planted = one_app()
    planted["quib_models"]["needs"]["a"].update(canStart=False, canLoadAndStart=True, sentence="A needs an llm model")
    session.execute_script(DELAY, "quib_models", 500)
    session.execute_script("""
        Object.assign(window.fakeAnswers, arguments[0]);
        window.shownButtons = [];
        new MutationObserver(() => window.shownButtons.push(Array.from(document.querySelectorAll('#card-actions button'))
          .map((b) => [b.textContent, !b.disabled]))).observe(document.getElementById('card-actions'),
          { subtree: true, childList: true, attributes: true, characterData: true });""",
                           {name: planted[name] for name in ("quib_list", "quib_models")})
    press(session, "card-actions", "Plant it")
    wait_for(lambda: buttons(session, "card-actions") == [("Start", False), ("Load and start", True), ("Remove", True)],
             what="the buttons of the planted app")
    shown_buttons = session.execute_script("return window.shownButtons")
    # Between the job and the verdicts the card never offered a Start the verdicts refuse.
    assert ["Start", True] not in [button for state in shown_buttons for button in state], shown_buttons
