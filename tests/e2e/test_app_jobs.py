"""The app commands end to end: the real launcher on a throwaway home, its runtime the build's
stand-in engine, and the stand-in site on a free port."""

import contextlib
import json
import os
import shutil
import signal
import subprocess

import pytest

from quib_e2e import BUILD_DIR, REPO, end_process, wait_for_bridge

LAUNCHER = BUILD_DIR / "kemroapp-quib-launcher"
RUNTIME = BUILD_DIR / "runtime"

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} and {RUNTIME} are not built")


@pytest.fixture
def with_engine(tmp_path):
    """The launcher laid out as a package lays it out, its runtime folder the stand-in engine."""
    folder = tmp_path / "package"
    folder.mkdir()
    shutil.copy2(LAUNCHER, folder / LAUNCHER.name)
    (folder / "runtime").symlink_to(RUNTIME, target_is_directory=True)
    return folder / LAUNCHER.name


@pytest.fixture
def site():
    """The stand-in quib site on a free port; its origin."""
    server = subprocess.Popen(["/usr/bin/python3.11", str(REPO / "standins" / "quib_site.py"), "--port", "0"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    first = server.stdout.readline()
    assert "http://" in first, first
    yield first[first.index("http://"):].strip()
    end_process(server)


@pytest.fixture
def home(tmp_path):
    folder = tmp_path / "home"
    folder.mkdir()
    yield folder
    # No app outlives its test.
    for run in (folder / "kemroapps").glob("*/quib-run.json"):
        with contextlib.suppress(OSError, ValueError, KeyError):
            os.killpg(json.loads(run.read_text())["pid"], signal.SIGKILL)


@pytest.fixture
def session(launch, with_engine, site, home):
    started = launch(with_engine, (), env={"QUIB_LAUNCHER_HOME": str(home), "QUIB_STANDIN_SITE": site})
    wait_for_bridge(started)
    return started


def call_and_listen(session, name, args):
    """Calls a command with listeners for the app events in place: everything the page saw, in the
    order it saw it, the answer last."""
    text = session.execute_async_script(
        """
        const done = arguments[arguments.length - 1];
        const seen = [];
        window.__QUIB__.listen("install:step", (e) => seen.push(["install:step", JSON.stringify(e.payload)]));
        window.__QUIB__.listen("apps:changed", (e) => seen.push(["apps:changed", JSON.stringify(e.payload)]));
        window.__QUIB__.invoke(arguments[0], arguments[1]).then(
          (value) => { seen.push(["answer", JSON.stringify(value)]); done(JSON.stringify(seen)); },
          (error) => { seen.push(["failed", JSON.stringify(error)]); done(JSON.stringify(seen)); });
        """, name, args)
    return json.loads(text)


def test_the_list_answers_the_stand_in_catalogue(session):
    seen = call_and_listen(session, "quib_list", None)
    assert [kind for kind, _ in seen] == ["answer"]
    answer = json.loads(seen[0][1])
    assert list(answer) == sorted(answer)
    assert "weather-desk" in [row["id"] for row in answer["catalog"]]
    assert answer["installed"] == []


def test_planting_reports_each_step_then_the_change_then_answers(session, home):
    seen = call_and_listen(session, "quib_install", {"id": "weather-desk"})
    kinds = [kind for kind, _ in seen]
    assert kinds == ["install:step"] * 5 + ["apps:changed", "answer"], seen
    steps = [json.loads(payload) for _, payload in seen[:5]]
    assert [step["phase"] for step in steps] == ["resolving", "downloading", "verified", "unpacking", "ready"]
    assert all(list(step) == ["bytes", "fraction", "id", "line", "phase"] for step in steps)
    assert all(step["id"] == "weather-desk" for step in steps)
    assert seen[5][1] == "null"
    assert json.loads(seen[6][1])["installed"] is True
    assert (home / "kemroapps" / "weather-desk" / "quib-app.json").exists()


def test_an_id_that_could_pass_as_an_option_is_refused_and_nothing_runs(session, home):
    seen = call_and_listen(session, "quib_install", {"id": "--help"})
    assert [kind for kind, _ in seen] == ["failed"]
    error = json.loads(seen[0][1])
    assert error["message"] == "--help is not an app id."
    assert error["commentary"] == []
    # Every engine run first aligns the engine's settings file; none happened.
    assert not (home / ".kemroapps" / "settings.json").exists()
