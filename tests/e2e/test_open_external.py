"""open_external on the real launcher: a page's request for a link goes through the allow-list to
the desktop's default handler for the address. The handler here is a recorder registered for http
and https in a throwaway configuration, so no browser starts and the test sees what was handed on."""

import pytest

from quib_e2e import invoke, recording_opener, wait_for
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
