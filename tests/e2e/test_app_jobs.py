"""The app commands end to end: the real launcher on a throwaway home, its runtime the build's
stand-in engine, and the stand-in site on a free port."""

import json

import pytest

from quib_e2e import LAUNCHER, RUNTIME, package_with_engine, standin, wait_for, wait_for_bridge


pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} and {RUNTIME} are not built")


@pytest.fixture
def with_engine(tmp_path):
    return package_with_engine(tmp_path / "package")


@pytest.fixture
def site():
    """The stand-in quib site on a free port; its origin."""
    with standin("quib_site.py") as origin:
        yield origin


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
    # The main page runs the engine for its own reads: let it finish booting, then cut it off from
    # the launcher (it calls through window.quibBridge), so that only this call could run anything.
    wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"),
             what="the main page to boot")
    session.execute_script("window.quibBridge = { invoke: () => new Promise(() => {}), listen: () => {} };")
    (home / ".kemroapps" / "settings.json").unlink(missing_ok=True)
    seen = call_and_listen(session, "quib_install", {"id": "--help"})
    assert [kind for kind, _ in seen] == ["failed"]
    error = json.loads(seen[0][1])
    assert error["message"] == "--help is not an app id."
    assert error["commentary"] == []
    # Every engine run first aligns the engine's settings file; none happened.
    assert not (home / ".kemroapps" / "settings.json").exists()
