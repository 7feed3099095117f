"""Card corners and seed piles end to end: the real launcher, the stand-in engine and the stand-in
site at the build's catalogue origin, launcher.json in a throwaway home."""

import json
import urllib.request

from quib_e2e import end_session, invoke, wait_for
from test_main_page import (app_ports, fresh_site, home, open_card, package, page, post_json, screenshot,  # noqa: F401
                            site, tiles)


def site_json(site, path):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(site + path, timeout=10) as answer:
        return json.loads(answer.read())


def piles(session):
    """Per tile: its seed pile (rows top first, hollow seeds, label, number, words, comments) or None."""
    return dict(session.execute_script("""
        return Array.from(document.querySelectorAll('#catalog .tile')).map((t) => {
          const pile = t.querySelector('.tile-foot .seeds');
          const text = (selector) => { const e = t.querySelector('.tile-foot ' + selector); return e ? e.textContent : null; };
          return [t.dataset.id, pile ? {
            rows: Array.from(pile.querySelectorAll('.pile-row')).map((r) => r.querySelectorAll('.seed:not(.hollow)').length),
            hollow: pile.querySelectorAll('.seed.hollow').length,
            label: pile.getAttribute('aria-label'),
            number: text('.seed-number'),
            words: text('.seed-words'),
            comments: text('.tile-comments'),
          } : null];
        });"""))


def corners(session):
    return session.execute_script(
        "return Array.from(document.querySelectorAll('#catalog .corner'))"
        ".map((c) => [c.closest('.tile').dataset.id, c.textContent]);")


def requested(site):
    return [r["path"] for r in site_json(site, "/_control/requests")["requests"] if r["path"].startswith("/api/")]


EXPECTED_PILES = {
    "weather-desk": {"rows": [4, 5], "hollow": 0, "label": "12 seeds", "number": "12", "words": None,
                     "comments": "2 comments"},
    "voice-notes": {"rows": [3], "hollow": 0, "label": "3 seeds", "number": None, "words": None, "comments": None},
    "quib-charts": {"rows": [1], "hollow": 0, "label": "1 seed", "number": None, "words": None, "comments": None},
    "photo-sorter": {"rows": [0], "hollow": 1, "label": "No seeds yet", "number": None, "words": "No seeds yet",
                     "comments": None},
    "garden-log": {"rows": [0], "hollow": 1, "label": "No seeds yet", "number": None, "words": "No seeds yet",
                   "comments": None},
}


def test_tiles_show_the_sites_seed_piles_from_one_request(page, fresh_site):
    session = page()
    wait_for(lambda: len(tiles(session)) == 5 and all(piles(session).values()), timeout=30, what="five tiles with piles")
    assert piles(session) == EXPECTED_PILES
    assert requested(fresh_site) == ["/api/social/counts"]

    # Only a bad argument is an error; ids that are no app ids are not asked for at all.
    assert invoke(session, "social_counts", {"ids": "weather-desk"}) == {
        "ok": False, "error": "The argument ids of social_counts is not valid: expected a list of strings, got a string."}
    assert invoke(session, "social_counts", {"ids": ["Weather-Desk", "", "a b"]}) == {"ok": True, "value": {}}
    assert requested(fresh_site) == ["/api/social/counts"]
    session.execute_script("document.querySelector('#catalog .tile-foot').scrollIntoView({block: 'end'});")
    screenshot(session, "piles.png")


def test_when_the_counts_request_fails_each_apps_view_gives_the_piles(page, fresh_site):
    post_json(fresh_site + "/_control", {"routes": {"/api/social/counts": {"status": 500}}})
    session = page()
    wait_for(lambda: len(tiles(session)) == 5 and all(piles(session).values()), timeout=30, what="five tiles with piles")
    assert piles(session) == EXPECTED_PILES
    asked = requested(fresh_site)
    assert asked[0] == "/api/social/counts"
    assert sorted(asked[1:]) == sorted(f"/api/seeds/{app}/social" for app in EXPECTED_PILES)


def test_a_new_corner_goes_once_its_card_is_opened_and_stays_gone_after_a_restart(page, home, fresh_site):
    settings = home / ".kemroapps" / "launcher.json"
    versions = {entry["id"]: entry["version"] for entry in site_json(fresh_site, "/catalog.json")["apps"]}
    assert "voice-notes" in versions

    # The first look records every card and marks none.
    session = page()
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles")
    assert corners(session) == []
    first = json.loads(settings.read_text())
    assert first["seen"] == versions
    end_session(session)

    # Another launcher left the file with other settings and without voice-notes, as if that app
    # had come to the catalogue since.
    stored = {"autostart": False, "quibOnPath": True, "manualBase": "http://10.1.2.3:8080", "openInBrowser": True,
              "seen": {k: v for k, v in versions.items() if k != "voice-notes"}, "dismissedUpdate": "0.1.9"}
    settings.write_text(json.dumps(stored, indent=2, ensure_ascii=False) + "\n")

    session = page()
    wait_for(lambda: corners(session) == [["voice-notes", "New"]], timeout=30, what="the New corner of voice-notes")
    session.execute_script("document.querySelector('#catalog .tile[data-id=\"voice-notes\"]').scrollIntoView();")
    screenshot(session, "new-corner.png")
    session.execute_script("document.querySelector('#catalog .tile[data-id=\"voice-notes\"]').keptTile = true;")
    open_card(session, "voice-notes")
    assert corners(session) == []
    # The tile was changed in place, not drawn anew.
    assert session.execute_script("return document.querySelector('#catalog .tile[data-id=\"voice-notes\"]').keptTile")
    recorded = dict(stored, seen=dict(sorted({**stored["seen"], "voice-notes": versions["voice-notes"]}.items())))
    expected_bytes = json.dumps(recorded, indent=2, ensure_ascii=False) + "\n"
    wait_for(lambda: settings.read_text() == expected_bytes, what="the opened card recorded in launcher.json")
    end_session(session)

    session = page()
    wait_for(lambda: len(tiles(session)) == 5, timeout=30, what="the tiles after a restart")
    assert corners(session) == []
    assert settings.read_text() == expected_bytes
