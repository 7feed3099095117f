"""The main window's page holds still while the user reads it: the card's buttons keep their places
as its warnings come and go, its heading and close button stay in view however far it is scrolled,
and the feet of one row of tiles line up. The real launcher, with a bridge of the test's own that
answers what the page reads, so each state is the one the test names."""

import pytest

from quib_e2e import LAUNCHER, RUNTIME, wait_for
# The page, its fixtures and its helpers are those of the main page's tests.
from test_main_page import (FAKE_BRIDGE, app_ports, buttons, fresh_site, home, open_card, package,  # noqa: F401
                            page, press, row, screenshot, shown, site, text_of, tiles)

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} or {RUNTIME} is not built")

# Where each button of the card's actions is on the screen, by its words.
BUTTON_PLACES = """
const places = {};
for (const b of document.querySelectorAll('#card-actions button')) {
  const box = b.getBoundingClientRect();
  places[b.textContent] = [box.left, box.top, box.width, box.height];
}
return places;
"""


def verdict(can_start, can_load, sentence, loaded):
    return {"canStart": can_start, "canLoadAndStart": can_load, "sentence": sentence,
            "needs": [{"kind": "speech", "loaded": loaded}], "prefers": [{"kind": "llm", "loaded": True}]}


# The device's models as they come and go, and what each does to the card of an app that needs speech.
LOADABLE = verdict(False, True, "A needs a speech model, and your Kemro has not got one loaded.", False)
NO_ROOM = verdict(False, False, "A needs a speech model, and your Kemro has not got one loaded. Nothing it has for "
                                "speech fits in the NPU units that are free; unload something first, then come back "
                                "to this card and start it again.", False)
LOADED = verdict(True, True, "", True)


def models_answer(app_verdict):
    return {"models": None, "shortBy": {}, "needs": {"a": app_verdict}}


def planted_catalogue(update=None):
    return {"catalog": [row("a", installed="1.0.0")],
            "installed": [{"id": "a", "name": "A", "version": "1.0.0", "updateAvailable": update, "usualPort": None}]}


SPEECH_APP = {"name": "A", "version": "1.0.0", "entry": "app.py", "pitch": "Speaks.",
              "requires": {"device": {"models": ["speech"], "prefers": ["llm"]}}}


def test_the_cards_buttons_keep_their_places_while_its_warnings_come_and_go(page):
    session = page()
    answers = {"quib_list": planted_catalogue(update="1.1.0"), "quib_status": {"running": []},
               "catalog_marks": {}, "quib_models": models_answer(LOADABLE),
               "quib_start": {"started": False, "missing": [{"kind": "speech"}]},
               "app_needs": models_answer(LOADABLE)}
    session.execute_script(FAKE_BRIDGE, answers, {"a": SPEECH_APP})
    wait_for(lambda: len(tiles(session)) == 1, what="the tile")
    open_card(session, "a")
    wait_for(lambda: [b for b, _ in buttons(session, "card-actions")] == ["Start", "Load and start", "Update to 1.1.0",
                                                                          "Remove"], what="the card's buttons")
    first = session.execute_script(BUTTON_PLACES)

    def device_now(app_verdict, words):
        """The device's models change, and the page reads them again."""
        session.execute_script("window.fakeAnswers.quib_models = arguments[0]; window.fakeAnswers.app_needs = arguments[0];"
                               "document.getElementById('catalog-retry').click();", models_answer(app_verdict))
        wait_for(lambda: [b for b, _ in buttons(session, "card-actions")] == words, what=f"the buttons {words}")

    def warned():
        return session.execute_script("return document.querySelector('#card-models .bad-text') !== null")

    seen = []
    for app_verdict, words in ((NO_ROOM, ["Start", "Update to 1.1.0", "Remove"]),
                               (LOADED, ["Start", "Update to 1.1.0", "Remove"]),
                               (LOADABLE, ["Start", "Load and start", "Update to 1.1.0", "Remove"]),
                               (NO_ROOM, ["Start", "Update to 1.1.0", "Remove"])):
        device_now(app_verdict, words)
        seen.append((words, session.execute_script(BUTTON_PLACES), warned()))
    screenshot(session, "card-no-room.png")
    # The warning came and went meanwhile, two lines of it and none.
    assert [was for _, _, was in seen] == [True, False, True, True]
    # A start refused for the missing model puts a failure box on the card, which goes by itself once
    # the model is loaded.
    device_now(LOADABLE, ["Start", "Load and start", "Update to 1.1.0", "Remove"])
    press(session, "card-actions", "Load and start")
    wait_for(lambda: shown(session, "card-trouble") and len(buttons(session, "card-actions")) == 4,
             what="the failure box under the card's buttons")
    seen.append(("refused", session.execute_script(BUTTON_PLACES), True))
    device_now(LOADED, ["Start", "Update to 1.1.0", "Remove"])
    wait_for(lambda: not shown(session, "card-trouble"), what="the failure box to go by itself")
    seen.append(("box gone", session.execute_script(BUTTON_PLACES), False))

    # Every button that is there is where it was at first: none moved when another came or went.
    for words, places, _ in seen:
        for text, place in places.items():
            assert place == first[text], (words, text, place, first[text])


def test_the_cards_heading_and_close_button_stay_in_view_as_it_scrolls(page):
    session = page()
    long_words = " ".join(f"Sentence {n} of a long description that makes the card taller than the window." for n in range(55))
    answers = {"quib_list": planted_catalogue(), "quib_status": {"running": []}, "catalog_marks": {},
               "quib_models": models_answer(LOADED), "app_needs": models_answer(LOADED)}
    session.execute_script(FAKE_BRIDGE, answers, {"a": {**SPEECH_APP, "description": long_words}})
    wait_for(lambda: len(tiles(session)) == 1, what="the tile")
    open_card(session, "a")
    wait_for(lambda: text_of(session, "card-desc") == long_words, what="the long description")
    scrolled = session.execute_script("""
        const card = document.getElementById('card');
        card.scrollTop = card.scrollHeight;
        return card.scrollTop;""")
    assert scrolled > 500, "the card was meant to scroll far"
    screenshot(session, "card-scrolled.png")
    # Each of these is inside the card's visible box and is what is hit at its own centre.
    for selector in ("#card-name", "#card .dialog-x", "#card-actions button"):
        assert session.execute_script("""
            const card = document.getElementById('card').getBoundingClientRect();
            const part = document.querySelector(arguments[0]);
            const box = part.getBoundingClientRect();
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
            return box.top >= card.top && box.bottom <= card.bottom && (hit === part || part.contains(hit));""",
                                      selector), selector
    session.execute_script("document.querySelector('#card .dialog-x').click();")
    assert not session.execute_script("return document.getElementById('card').open")


def test_the_feet_of_one_row_of_tiles_line_up(page):
    session = page()
    stack = {"kind": "heap", "rows": [5, 4], "count": 12, "number": 12, "words": "12 seeds"}
    answers = {
        # Three tiles in one row: one planted, counted, commented and reviewed (its foot has the most to
        # say), one with a release to come and one with nothing more than its version.
        "quib_list": {"catalog": [row("a", installed="1.0.0"), row("b", release="pending"), row("c")],
                      "installed": [{"id": "a", "name": "A", "version": "1.0.0", "updateAvailable": None,
                                     "usualPort": None}]},
        "quib_status": {"running": []}, "catalog_marks": {},
        "social_counts": {"a": {"seeds": 12, "comments": 2, "stack": stack}},
        "quib_models": models_answer(LOADED), "app_needs": models_answer(LOADED),
    }
    manifests = {"a": {"name": "A", "version": "1.0.0", "entry": "app.py", "verified": True},
                 "b": {"name": "B", "version": "1.0.0", "entry": "app.py"},
                 "c": {"name": "C", "version": "1.0.0", "entry": "app.py"}}
    session.execute_script(FAKE_BRIDGE, answers, manifests)
    wait_for(lambda: [t["chips"] for t in tiles(session)] == [["Planted 1.0.0", "Reviewed"], ["1.0.0", "No release yet"],
                                                              ["1.0.0"]] and
             session.execute_script("return document.querySelectorAll('#catalog .tile-comments').length") == 1,
             what="the three tiles with their counts and badges")
    feet = session.execute_script("""
        return Array.from(document.querySelectorAll('#catalog .tile')).map((t) => {
          const box = (e) => { const r = e.getBoundingClientRect(); return [Math.round(r.top), Math.round(r.bottom)]; };
          return { tile: box(t), foot: box(t.querySelector('.tile-foot')), label: box(t.querySelector('.tile-label')),
                   version: box(t.querySelector('.tile-foot .chip')) };
        });""")
    screenshot(session, "tile-feet.png")
    assert len({tuple(f["tile"]) for f in feet}) == 1, ("the three tiles are meant to share one row", feet)
    for part in ("foot", "label", "version"):
        assert len({tuple(f[part]) for f in feet}) == 1, (part, feet)
