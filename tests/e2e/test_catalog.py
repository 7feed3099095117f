"""Manifests through the page bridge of the real launcher, from the stand-in site started at the
build's built-in catalogue origin (test builds: http://127.0.0.1:47811)."""

import subprocess
import urllib.parse

import pytest

from quib_e2e import REPO, end_process
from test_launcher import LAUNCHER, installed, invoke_text, open_launcher  # noqa: F401 (fixtures)

pytestmark = pytest.mark.skipif(not LAUNCHER.exists(), reason=f"{LAUNCHER} is not built")


@pytest.fixture
def launcher_and_site(launch, installed, home):
    session = open_launcher(launch, installed, home)
    origin = urllib.parse.urlsplit(invoke_text(session, "launcher_info")["site"])
    if origin.hostname != "127.0.0.1":
        pytest.skip(f"this build's catalogue is not a stand-in on loopback: {origin.geturl()}")
    process = subprocess.Popen(["/usr/bin/python3.11", str(REPO / "standins" / "quib_site.py"), "--port", str(origin.port)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if f":{origin.port}" not in process.stdout.readline():
        end_process(process)
        pytest.skip(f"the stand-in site could not listen on port {origin.port}")
    yield session
    end_process(process)


def test_manifests_reach_the_page_with_sorted_keys_and_failures_as_sentences(launcher_and_site):
    session = launcher_and_site
    manifest = invoke_text(session, "quib_manifest", {"id": "weather-desk"})
    assert manifest["name"] == "Weather Desk"
    assert list(manifest) == sorted(manifest)
    assert list(manifest["requires"]) == sorted(manifest["requires"])

    assert invoke_text(session, "quib_manifest", {"id": "ghost"}) == {
        "failed": "The catalog has no entry for ghost (404)."}
    assert invoke_text(session, "quib_manifest", {"id": "Weather"}) == {"failed": "Weather is not an app id."}
    missing = invoke_text(session, "quib_manifest", {})
    assert missing == {"failed": "The argument id of quib_manifest is not valid: it is missing."}
