"""Outside text that the pages' own sentences quote (an id, an address, a model id from the engine, the
site, the device or a link) is shown safely: cut to 200 characters with "…", and every control and
direction-changing character shown as U+FFFD, as the launcher's own sentences show it. The real
launcher, with a bridge of the test's own that answers what the page reads."""

import pytest
from selenium.webdriver.common.by import By

from quib_e2e import LAUNCHER, RUNTIME, wait_for
# The page, its fixtures and its helpers are those of the main page's and the About window's tests.
from test_about import open_from_settings, answer, start as start_about
from test_launcher import end_program, installed  # noqa: F401
from test_main_page import (FAKE_BRIDGE, app_ports, buttons, fresh_site, home, package, page, press, row,  # noqa: F401
                            screenshot, shown, site, text_of, toast)

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} or {RUNTIME} is not built")

R = "\ufffd"
CUT = "\u2026"

# What a sentence shows of each text, case by case: (name, the text, what is shown).
QUOTES = [
    ("plain", "weather-desk", "weather-desk"),
    ("letters of any script", "caf\u00e9 \u05e9\u05dc\u05d5\u05dd \U0001F600", "caf\u00e9 \u05e9\u05dc\u05d5\u05dd \U0001F600"),
    ("nul", "a\0b", f"a{R}b"),
    ("line breaks and tabs", "a\nb\r\tc", f"a{R}b{R}{R}c"),
    ("escape code", "\x1b[31mred\x1b[0m", f"{R}[31mred{R}[0m"),
    ("del and c1", "a\x7fb\x80c\x85d\x9fe\xa0", f"a{R}b{R}c{R}d{R}e\xa0"),
    ("marks and overrides", "\u200e\u200f\u202a\u202b\u202c\u202d\u202e", R * 7),
    ("isolates", "\u2066\u2067\u2068\u2069", R * 4),
    ("neighbours of the direction characters stay", "\u200d\u2010\u2029\u202f\u2065\u206a",
     "\u200d\u2010\u2029\u202f\u2065\u206a"),
    ("a reversed file name", "invoice\u202egpj.exe", f"invoice{R}gpj.exe"),
    ("halves of a character standing alone", "a\ud800b\udfff", f"a{R}b{R}"),
    ("two hundred stay whole", "x" * 200, "x" * 200),
    ("two hundred and one are cut", "x" * 201, "x" * 200 + CUT),
    ("four mebibytes are cut", "x" * (4 << 20), "x" * 200 + CUT),
    ("cut by characters, not UTF-16 units", "\U0001F600" * 300, "\U0001F600" * 200 + CUT),
    ("a character of two units ends the two hundred", "x" * 199 + "\U0001F600y", "x" * 199 + "\U0001F600" + CUT),
    ("a replaced character counts as one", "\0" * 201, R * 200 + CUT),
]


def listed(code):
    """The characters no quote shows: C0, DEL, C1, and those that change the direction of the text."""
    return (code <= 0x1F or 0x7F <= code <= 0x9F or code in (0x200E, 0x200F) or 0x202A <= code <= 0x202E
            or 0x2066 <= code <= 0x2069)


# Every character below U+3000, two hundred to a text, and each shown as itself unless it is listed.
EVERY = [code for code in range(0x3000) if not 0xD800 <= code <= 0xDFFF]
EVERY_TEXTS = ["".join(chr(code) for code in EVERY[at:at + 200]) for at in range(0, len(EVERY), 200)]
EVERY_SHOWN = ["".join(R if listed(ord(c)) else c for c in text) for text in EVERY_TEXTS]

UNREACHABLE = " is installed here and the catalog did not answer about it."

# One text of the kind a hostile engine, site or device hands over, and how a sentence shows it.
HOSTILE = "\0\u202e" + "x" * 300
HOSTILE_SHOWN = R + R + "x" * 198 + CUT


def findings(session):
    return session.execute_script(
        "return Array.from(document.querySelectorAll('#doctor-findings .finding p')).map((p) => p.textContent);")


def test_every_quote_in_a_sentence_follows_the_rule(page):
    """The app ids the catalogue did not answer about, each in a sentence of its own."""
    session = page()
    ids = [text for _, text, _ in QUOTES] + EVERY_TEXTS
    answers = {"quib_list": {"catalog": [], "installed": []}, "quib_status": {"running": []},
               "quib_check": {"updates": [], "unreachable": ids}}
    session.execute_script(FAKE_BRIDGE, answers, {})
    session.execute_script("document.querySelector('[data-view=settings]').click();")
    press(session, "view-settings", "Look for app updates")
    wait_for(lambda: len(findings(session)) == len(ids), what="a finding for each id")
    said = findings(session)
    for (name, _, shown_as), words in zip(QUOTES, said):
        assert words == shown_as + UNREACHABLE, name
    assert said[len(QUOTES):] == [shown_as + UNREACHABLE for shown_as in EVERY_SHOWN]


def test_hostile_ids_model_ids_and_addresses_show_safely_in_the_pages_sentences(page):
    session = page()
    snapshot = {"npu": {"total": 4, "used": 0, "available": 4}, "loaded": [],
                "downloaded": [{"id": HOSTILE, "kind": "speech", "units": 1}]}
    models = {"models": snapshot, "shortBy": {}, "needs": {}}
    answers = {
        # An app the catalogue does not name runs, and lost a model with a hostile id; the other needs a
        # kind nothing serves.
        "quib_list": {"catalog": [row("a", installed="1.0.0")],
                      "installed": [{"id": "a", "name": "A", "version": "1.0.0", "usualPort": None},
                                    {"id": HOSTILE, "name": None, "version": "1.0.0", "usualPort": None}]},
        "quib_status": {"running": [{"id": "a", "port": 8123, "uptime": 60,
                                     "models": {"unmet": ["llm"], "lost": {"llm": HOSTILE}}},
                                    {"id": HOSTILE, "port": 8124, "uptime": 60, "models": {"unmet": ["speech"], "lost": {}}}]},
        "catalog_marks": {}, "quib_models": models, "app_needs": models,
        "quib_load_model": models,
        "device_current": {"configured": False, "base": None},
        "device_find": {"found": [{"name": None, "serial": None, "via": "network", "address": HOSTILE,
                                   "base": "http://192.168.1.40/v1"}]},
    }
    session.execute_script(FAKE_BRIDGE, answers, {"a": {"name": "A", "version": "1.0.0", "entry": "app.py"}})

    # Ids and model ids: the running rows.
    wait_for(lambda: session.execute_script(
        "return Array.from(document.querySelectorAll('#installed .row .chip.bad')).map((c) => c.textContent);") == [
            f"A was using {HOSTILE_SHOWN}, and it is not loaded any more",
            f"{HOSTILE_SHOWN} needs a speech model and none is loaded"], what="the rows' warnings")

    # An address: the found Kemro names the key it asks for. The search the first refresh started has
    # asked the launcher; this one asks the test's bridge.
    looking = "Looking on every USB cable, on this network, and at the KemroOS client."
    wait_for(lambda: text_of(session, "device-found") not in ("", looking), timeout=60, what="the first search to end")
    session.execute_script("document.getElementById('device-look').click();")
    wait_for(lambda: ("Use this one", True) in buttons(session, "device-found"), what="the Kemro found")
    press(session, "device-found", "Use this one")
    assert text_of(session, "device-key-label") == f"API key for {HOSTILE_SHOWN}"

    # A model id: loading it, from the Models view.
    session.execute_script("document.querySelector('[data-view=models]').click();")
    wait_for(lambda: ("Load", True) in buttons(session, "models-disk"), what="the model on the disk")
    press(session, "models-disk", "Load")
    toast(session, f"{HOSTILE_SHOWN} is loaded on your Kemro.")

    # Model ids: those a start loaded first.
    session.execute_script("window.fakeAnswers.quib_status = { running: [] };"
                           "window.fakeAnswers.quib_start = { started: true, port: 8125, loaded: [arguments[0], { id: arguments[0] }] };"
                           "document.querySelector('[data-view=running]').click();"
                           "document.getElementById('catalog-retry').click();", HOSTILE)
    wait_for(lambda: ("Start", True) in buttons(session, "installed"), what="A stopped")
    press(session, "installed", "Start")
    toast(session, f"A is running on port 8125. It loaded {HOSTILE_SHOWN} and {HOSTILE_SHOWN} on your Kemro first.")

    # An address: the Kemro on file.
    session.execute_script("window.fakeAnswers.device_current = { configured: true, base: arguments[0] };"
                           "document.getElementById('catalog-retry').click();", HOSTILE)
    wait_for(lambda: (text_of(session, "settings-device") or "").startswith(f"The Kemro on file is at {HOSTILE_SHOWN}. "),
             what=f"the Kemro on file (the line says {text_of(session, 'settings-device')!r})")
    session.execute_script("document.querySelector('[data-view=settings]').click();")
    screenshot(session, "quoted-kemro-on-file.png")


def test_a_hostile_link_shows_safely_in_the_about_windows_refusal(launch, installed, home):  # noqa: F811
    session, main = start_about(launch, installed, home)
    open_from_settings(session, main)
    session.execute_script("document.querySelector('[data-open]').setAttribute('data-open', arguments[0]);",
                           "https://example.org/" + HOSTILE)
    session.find_element(By.CSS_SELECTOR, "[data-open]").click()
    shown_as = ("https://example.org/" + R + R + "x" * 300)[:200] + CUT
    assert answer(session) == ["answer bad", f"The launcher does not open {shown_as}."]
    end_program(session)
