"""The quib account and the card's conversation end to end: the real launcher with the stand-in
engine, the stand-in catalogue site at the build's origin, and a second stand-in site that
QUIB_LAUNCHER_SITE names for the account, seeds and comments. The token is followed everywhere it
could end up: the home folder, the launcher's own output and the page."""

import json
import stat
import urllib.request

import pytest

from quib_e2e import LAUNCHER, RUNTIME, end_session, invoke, package_with_engine, recording_opener, standin, wait_for
# The page, its fixtures and its helpers are those of the main page's tests.
from test_main_page import (app_ports, fresh_site, home, open_card, page, post_json, press,  # noqa: F401
                            screenshot, shown, site, text_of, toast)

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} or {RUNTIME} is not built")

TOKEN = "quib_" + "5eed" * 10
SIGN_IN = "Sign in with a quib token in Settings to give seeds and comment"


@pytest.fixture
def output(tmp_path):
    return tmp_path / "launcher-output.log"


@pytest.fixture
def package(tmp_path, output):
    """The launcher of a package of its own, started through a script of the same name that keeps
    everything it writes to its standard output and error stream."""
    program = package_with_engine(tmp_path / "package")
    wrapper = tmp_path / "logged" / program.name
    wrapper.parent.mkdir()
    wrapper.write_text(f"#!/bin/sh\nexec '{program}' \"$@\" >>'{output}' 2>&1\n")
    wrapper.chmod(0o755)
    return wrapper


@pytest.fixture
def social_site():
    """The site QUIB_LAUNCHER_SITE names: another stand-in on a free port."""
    with standin("quib_site.py") as origin:
        yield origin


def recorded(site_origin):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(site_origin + "/_control/requests", timeout=10) as answer:
        return json.load(answer)["requests"]


def token_file(home):
    return home / ".kemroapps" / "quib-token"


def social_text(session, part):
    """What one of the card's two social places shows: its texts and its buttons."""
    return session.execute_script("""
        const place = document.getElementById(arguments[0]);
        return {
          lines: Array.from(place.querySelectorAll('.sign-in > span, .bad-text, .note, .chip, h3')).map((e) => e.textContent),
          buttons: Array.from(place.querySelectorAll('button')).map((b) => [b.textContent, !b.disabled]),
          comments: Array.from(place.querySelectorAll('.comment')).map((c) => [c.querySelector('strong').textContent,
                                                                               c.querySelector('p').textContent]),
          pile: (place.querySelector('.seeds') || {getAttribute: () => null}).getAttribute('aria-label'),
        };""", part)


def tile_label(session, app_id):
    return session.execute_script(
        "const p = document.querySelector(`#catalog .tile[data-id=\"${arguments[0]}\"] .seeds`);"
        "return p ? p.getAttribute('aria-label') : null;", app_id)


def save_token(session, typed):
    session.execute_script("""
        const field = document.getElementById('quib-token');
        field.value = arguments[0];
        document.getElementById('quib-token-save').click();""", typed)


def assert_nowhere(token, home, output, session=None):
    """The token is in no file of the home folder (its own file aside), not in the launcher's
    output and not on the page."""
    for path in home.rglob("*"):
        if path.is_file() and not path.is_symlink() and path != token_file(home):
            assert token.encode() not in path.read_bytes(), path
    if output.exists():
        assert token.encode() not in output.read_bytes()
    if session is None:
        return
    page_text = session.execute_script(
        "return document.documentElement.outerHTML + Array.from(document.querySelectorAll('input, textarea'))"
        ".map((f) => f.value).join(' ')")
    assert token not in page_text


def test_save_a_token_give_and_take_back_a_seed_comment_and_sign_out(page, home, fresh_site, social_site, output,
                                                                    tmp_path):
    desktop, opened = recording_opener(tmp_path)
    session = page(env={"QUIB_LAUNCHER_SITE": social_site + "/", **desktop})
    wait_for(lambda: tile_label(session, "weather-desk") == "12 seeds", timeout=30, what="the seed piles")

    # Signed out, the card offers the way to Settings and nothing else.
    open_card(session, "weather-desk")
    for place in ("card-seeds", "card-comments"):
        assert social_text(session, place)["lines"] == [SIGN_IN]
        assert social_text(session, place)["buttons"] == [["Open Settings", True]]
    press(session, "card-seeds", "Open Settings")
    wait_for(lambda: shown(session, "quib-account-settings"), what="the account card")
    # Wholly in view, below the sticky top bar: its heading and status line are not hidden under it.
    wait_for(lambda: session.execute_script("""
        const card = document.getElementById('quib-account-settings').getBoundingClientRect();
        const bar = document.querySelector('.top').getBoundingClientRect();
        return card.top >= bar.bottom && card.bottom <= window.innerHeight;"""), what="the account card wholly in view")
    assert session.execute_script("return document.activeElement.id") == "quib-token"
    assert text_of(session, "quib-account-status") == "No quib token is saved."
    assert shown(session, "quib-token-save") and not shown(session, "quib-token-sign-out")

    # The account page is the catalogue's own, whatever site the account is checked with.
    press(session, "quib-account-settings", "Get a token")
    wait_for(lambda: opened.exists() and opened.read_text() == fresh_site + "/account/\n", what="the account page")

    # A token of another form is refused without asking the site.
    save_token(session, TOKEN.upper())
    toast(session, "Paste the quib_ token from your quib account.")
    assert session.execute_script("return document.getElementById('quib-token').value") == TOKEN.upper()

    save_token(session, f"  {TOKEN}\n")
    toast(session, "Token saved.")
    assert text_of(session, "quib-account-status") == "Token saved"
    assert not shown(session, "quib-token-field") and not shown(session, "quib-token-save")
    assert shown(session, "quib-token-sign-out")
    assert token_file(home).read_bytes() == (TOKEN + "\n").encode()
    assert stat.S_IMODE(token_file(home).stat().st_mode) == 0o600
    assert invoke(session, "quib_account_status") == {"ok": True, "value": {"configured": True, "label": "Token saved"}}

    # The card reads the conversation with the token.
    open_card(session, "weather-desk")
    wait_for(lambda: social_text(session, "card-seeds")["buttons"] == [["Give a seed", True]], what="the seeds read")
    seeds = social_text(session, "card-seeds")
    assert seeds["pile"] == "12 seeds" and "Seeds" in seeds["lines"]
    comments = social_text(session, "card-comments")
    assert comments["comments"] == [["@jurgen", "Grüße aus Linz: it was right about the rain."],
                                    ["Lea", "Small and quick. Exactly what I wanted."]]
    assert comments["buttons"] == [["Post", True]]

    press(session, "card-seeds", "Give a seed")
    wait_for(lambda: social_text(session, "card-seeds")["buttons"] == [["Seed given", True]], what="the seed given")
    assert social_text(session, "card-seeds")["pile"] == "13 seeds"
    assert tile_label(session, "weather-desk") == "13 seeds"   # the tile follows at once
    press(session, "card-seeds", "Seed given")
    wait_for(lambda: social_text(session, "card-seeds")["buttons"] == [["Give a seed", True]], what="the seed taken back")
    assert tile_label(session, "weather-desk") == "12 seeds"

    session.execute_script("document.getElementById('card-comment').value = arguments[0];", "  Nice and small.\n")
    press(session, "card-comments", "Post")
    toast(session, "Comment posted.")
    wait_for(lambda: social_text(session, "card-comments")["comments"][-1:] == [["@you", "Nice and small."]],
             what="the comment shown")
    assert session.execute_script("return document.getElementById('card-comment').value") == ""
    screenshot(session, "card-conversation.png")

    # The field counts characters as the site does, as Unicode scalar values: it sets no limit of its
    # own in UTF-16 units (which would keep 500 of 600 emoji), 600 emoji stay whole, and past 1000
    # the rest is cut, and said.
    put = ("const f = document.getElementById('card-comment'); f.value = arguments[0];"
           "f.dispatchEvent(new Event('input'));")
    field = "return document.getElementById('card-comment')"
    assert session.execute_script(field + ".maxLength") == -1
    session.execute_script(put, "\U0001F331" * 600)
    assert session.execute_script(field + ".value") == "\U0001F331" * 600
    session.execute_script(put, "\U0001F331" * 1001)
    assert session.execute_script(field + ".value") == "\U0001F331" * 1000
    toast(session, "A comment holds up to 1000 characters, so the end of what you put in was left out.")

    # Too many requests: the wait sentence under the form.
    post_json(social_site + "/_control", {"routes": {"/api/seeds/*/seed": {"status": 429, "headers": {"Retry-After": "120"}}}})
    press(session, "card-seeds", "Give a seed")
    wait_for(lambda: "Try again in 2 minutes." in social_text(session, "card-comments")["lines"], what="the wait sentence")
    assert social_text(session, "card-seeds")["buttons"] == [["Give a seed", True]]

    # An account without a verified Kemro is pointed to its account page.
    post_json(social_site + "/_control", {"tokens": {TOKEN: "unverified"}})
    session.execute_script("document.getElementById('card-comment').value = 'Hello';")
    press(session, "card-comments", "Post")
    wait_for(lambda: "Comments need a verified Kemro on your quib account." in social_text(session, "card-comments")["lines"],
             what="the unverified sentence")
    press(session, "card-comments", "Open quib account")
    wait_for(lambda: opened.read_text().splitlines()[-1:] == [fresh_site + "/account/"] and
             len(opened.read_text().splitlines()) == 2, what="the account page again")
    post_json(social_site + "/_control", {"tokens": {TOKEN: "ok"}})

    # A site that says the token back in its error text has it blanked out.
    post_json(social_site + "/_control", {"routes": {"/api/seeds/*/seed": {"status": 500, "echo": "No seed for {token}."}}})
    press(session, "card-seeds", "Give a seed")
    wait_for(lambda: "No seed for [quib token]." in social_text(session, "card-comments")["lines"], what="the blanked error")
    assert_nowhere(TOKEN, home, output, session)

    # Sign out: the file goes and the card asks to sign in again.
    session.execute_script("document.getElementById('card').close();")
    press(session, "quib-account-settings", "Sign out")
    wait_for(lambda: text_of(session, "quib-account-status") == "No quib token is saved.", what="the sign-out")
    assert not token_file(home).exists()
    assert shown(session, "quib-token-field") and not shown(session, "quib-token-sign-out")
    open_card(session, "weather-desk")
    assert social_text(session, "card-seeds")["lines"] == [SIGN_IN]

    # The token went only to the site named for the account, and only where it belongs.
    assert all("Authorization" not in r["headers"] for r in recorded(fresh_site))
    social_requests = [(r["method"], r["path"], r["headers"].get("Authorization")) for r in recorded(social_site)]
    bearer = "Bearer " + TOKEN
    assert social_requests[0] == ("GET", "/api/seeds/mine", bearer)
    assert ("POST", "/api/seeds/weather-desk/comments", bearer) in social_requests
    assert all(auth == bearer for _, path, auth in social_requests if path.startswith("/api/seeds/"))
    assert_nowhere(TOKEN, home, output, session)
    end_session(session)
    assert_nowhere(TOKEN, home, output)


def test_a_site_that_says_the_token_back_in_a_view_shows_it_blanked_out(page, home, social_site, output):
    session = page(env={"QUIB_LAUNCHER_SITE": social_site})
    save_token(session, TOKEN)
    toast(session, "Token saved.")
    said = {"id": "c-echo", "author": {"handle": TOKEN, "name": "Careless Site", "avatar": None},
            "text": f"Your token is {TOKEN}.", "at": "2026-12-05T10:00:00Z"}
    post_json(social_site + "/_control", {"routes": {"/api/seeds/*/social": {"json": {"seeds": 3, "comments": [said]}}}})
    open_card(session, "weather-desk")
    wait_for(lambda: social_text(session, "card-comments")["comments"] == [["@[quib token]", "Your token is [quib token]."]],
             what=f"the blanked comment ({social_text(session, 'card-comments')['comments']})")
    assert social_text(session, "card-seeds")["pile"] == "3 seeds"
    assert_nowhere(TOKEN, home, output, session)


def test_a_refused_token_is_kept_out_and_a_401_signs_the_page_out(page, home, fresh_site, social_site, output):
    post_json(social_site + "/_control", {"tokens": {TOKEN: "rejected"}})
    session = page(env={"QUIB_LAUNCHER_SITE": social_site})
    session.execute_script("document.querySelector('.view-button[data-view=\"settings\"]').click();")
    save_token(session, TOKEN)
    toast(session, "That quib token was not accepted.")
    assert not token_file(home).exists()
    assert session.execute_script("return document.getElementById('quib-token').value") == TOKEN

    # Accepted now; then the site forgets the account while the card is read.
    post_json(social_site + "/_control", {"tokens": {TOKEN: "ok"}})
    save_token(session, TOKEN)
    toast(session, "Token saved.")
    post_json(social_site + "/_control", {"tokens": {TOKEN: "rejected"},
                                          "routes": {"/api/seeds/*/social": {"status": 401}}})
    open_card(session, "voice-notes")
    wait_for(lambda: social_text(session, "card-seeds")["lines"] == [SIGN_IN], what="the card signed out")
    assert not token_file(home).exists()
    assert text_of(session, "quib-account-status") == "No quib token is saved."
    assert invoke(session, "quib_seed_toggle", {"id": "voice-notes"})["value"]["state"] == "signedOut"
    assert [r["path"] for r in recorded(social_site)][-1] == "/api/seeds/voice-notes/social"   # nothing more was sent
    assert_nowhere(TOKEN, home, output, session)
    end_session(session)
    assert_nowhere(TOKEN, home, output)


def test_a_token_pasted_with_a_broken_character_is_named_not_shown(page, home, social_site, output):
    """A token that ends in half a UTF-16 pair cannot be read as text: the toast and the answer say
    which argument was wrong and never show the token; nothing is saved and nothing is sent."""
    broken = "quib_" + "a" * 40
    said = "The argument token of quib_account_save is not valid: it is not valid text."
    session = page(env={"QUIB_LAUNCHER_SITE": social_site})
    session.execute_script("document.querySelector('.view-button[data-view=\"settings\"]').click();")
    # Set in the page itself: WebDriver's own JSON could not carry the lone surrogate.
    session.execute_script("""
        document.getElementById('quib-token').value = 'quib_' + 'a'.repeat(40) + '\\ud800';
        document.getElementById('quib-token-save').click();""")
    toast(session, said)
    assert broken not in text_of(session, "toast")

    answer = invoke(session, "quib_account_save", raw_js_args="({token: 'quib_' + 'a'.repeat(40) + '\\ud800'})")
    assert answer == {"ok": False, "error": said}
    # The key of a device goes the same way; the address is read first and is sound.
    device = invoke(session, "device_save",
                    raw_js_args="({base: 'http://127.0.0.1:9/v1', key: 'quib_' + 'a'.repeat(40) + '\\udfff'})")
    assert device == {"ok": False, "error": "The argument key of device_save is not valid: it is not valid text."}

    assert not token_file(home).exists()
    assert all(r["path"] != "/api/seeds/mine" and "Authorization" not in r["headers"] for r in recorded(social_site))
    # The field keeps what was pasted, so only the rest of the page is looked at.
    page_text = session.execute_script("return document.documentElement.outerHTML")
    assert broken not in page_text
    assert_nowhere(broken, home, output)
    end_session(session)
    assert_nowhere(broken, home, output)
