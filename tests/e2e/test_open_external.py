"""open_external on the real launcher: a page's request for a link goes through the allow-list to
the desktop's default handler for the address. The handler here is a recorder registered for http
and https in a throwaway configuration, so no browser starts and the test sees what was handed on."""

import pytest

from quib_e2e import invoke, wait_for
from test_launcher import LAUNCHER, end_program, home, installed  # noqa: F401 (fixtures)

pytestmark = pytest.mark.skipif(not LAUNCHER.exists(), reason=f"{LAUNCHER} is not built")


@pytest.fixture
def recorder(tmp_path):
    """A desktop handler for http and https that writes each address it gets to a file."""
    data, config = tmp_path / "xdg-data", tmp_path / "xdg-config"
    (data / "applications").mkdir(parents=True)
    config.mkdir()
    seen = tmp_path / "opened.txt"
    script = tmp_path / "record.sh"
    script.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{seen}'\n")
    script.chmod(0o755)
    (data / "applications" / "quib-recorder.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Recorder\n"
        f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    (config / "mimeapps.list").write_text(
        "[Default Applications]\n"
        "x-scheme-handler/http=quib-recorder.desktop\nx-scheme-handler/https=quib-recorder.desktop\n")
    return {"XDG_DATA_HOME": str(data), "XDG_CONFIG_HOME": str(config)}, seen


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
