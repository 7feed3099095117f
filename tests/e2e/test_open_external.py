"""open_external on the real launcher: a page's request for a link goes through the allow-list to
the desktop's default handler for the address. The handler here is a recorder registered for http
and https in a throwaway configuration, so no browser starts and the test sees what was handed on;
or there is no handler at all, and the page hears that the link would not open."""

import pytest
from selenium.webdriver.common.by import By

from quib_e2e import invoke, no_desktop_handlers, recording_opener, wait_for
from test_launcher import LAUNCHER, end_program, installed  # noqa: F401 (fixtures)

pytestmark = pytest.mark.skipif(not LAUNCHER.exists(), reason=f"{LAUNCHER} is not built")


@pytest.fixture
def recorder(tmp_path):
    """A desktop handler for http and https that writes each address it gets to a file."""
    return recording_opener(tmp_path)


def opened(seen):
    return seen.read_text().splitlines() if seen.exists() else []


def test_allowed_links_reach_the_handler_as_parsed_and_others_are_refused(launch, installed, home, recorder):
    env, seen = recorder
    session = launch(installed, (), env={"QUIB_LAUNCHER_HOME": str(home), **env})
    try:
        wait_for(lambda: session.execute_script("return !!(window.__QUIB__ && window.__QUIB__.invoke)"),
                 what="the bridge")
        for url in ("http://localhost:8765@evil.example/", "http://localhost/", "https://localhost:8765/",
                    "file:///etc/passwd", ""):
            answer = invoke(session, "open_external", {"url": url})
            assert answer == {"ok": False, "error": f"The launcher does not open {url}."}
        assert invoke(session, "open_external", {"url": 7})["ok"] is False

        assert invoke(session, "open_external", {"url": "http://127.0.0.1:8765/path?x=1"}) == \
            {"ok": True, "value": None}
        assert invoke(session, "open_external", {"url": "HTTP://LOCALHOST:8765"}) == {"ok": True, "value": None}
        wait_for(lambda: len(opened(seen)) == 2, what="the handler to be given both links")
        assert sorted(opened(seen)) == ["http://127.0.0.1:8765/path?x=1", "http://localhost:8765/"]
    finally:
        end_program(session)


def test_a_link_the_desktop_would_not_open_is_said_where_it_was_clicked(launch, installed, home, tmp_path):
    # No program for web addresses anywhere: the allow-list lets the address through, the desktop
    # refuses it, and the answer says so rather than that it opened.
    session = launch(installed, (), env={"QUIB_LAUNCHER_HOME": str(home), **no_desktop_handlers(tmp_path)})
    wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"), timeout=60,
             what="the page to boot")
    try:
        answer = invoke(session, "open_external", {"url": "http://127.0.0.1:8765/"})
        assert answer["ok"] is False
        assert answer["error"].startswith("That link would not open: ") and answer["error"].endswith("."), answer

        # The account link of the Settings view: its failure is the toast's words.
        session.find_element(By.CSS_SELECTOR, ".view-button[data-view='settings']").click()
        session.find_element(By.ID, "quib-token-get").click()
        toast = wait_for(lambda: session.execute_script(
            "const t = document.getElementById('toast'); return t.hidden ? null : t.textContent;"), what="the toast")
        assert toast.startswith("That link would not open: "), toast
    finally:
        end_program(session)
