"""The device's models end to end: the real launcher with the stand-in engine, the stand-in Kemro on a
free port and the stand-in catalogue site. The Models view, loading a model from it, the model watch
reporting what changes on the device itself, and the watch's engine child following the main window."""

import contextlib
import json
import pathlib
import signal
import urllib.request

import pytest

from quib_e2e import (LAUNCHER, RUNTIME, alive, children_of, end_session, free_port, invoke, standin,
                      wait_for)
# The page, its fixtures and its helpers are those of the main page's tests.
from test_main_page import (app_ports, buttons, fresh_site, hide_main_window, home, job_done, open_card,  # noqa: F401
                            package, page, plant, press, set_fault, shown, shown_page, site, text_of, toast)

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} or {RUNTIME} is not built")

KEY = "e2e-device-key"
NPU_NOTE = " A model stays resident while it is loaded, and its units are what that costs."
DISK_NOTE = ("These are downloaded and cost nothing until they are loaded. Loading one takes NPU units away from "
             "what is free, and anything that does not fit says so instead of offering a button.")


@pytest.fixture
def kemro(home):
    """The stand-in Kemro on a free port, on file in the launcher's home with its key; its base."""
    with standin("kemro_device.py", "--key", KEY) as base:
        (home / ".kemroapps" / "device.json").write_text(json.dumps({"base": base, "key": KEY}))
        yield base


def on_device(base, model, action):
    """A load or an unload made on the device itself, behind the launcher's back."""
    request = urllib.request.Request(f"{base}/models/{model}/{action}", data=b"", method="POST",
                                     headers={"Authorization": f"Bearer {KEY}"})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=10) as answer:
        assert answer.status == 200


def watch_looks(base):
    """How many times the watch's engine has asked the device for its models (the stand-in engine's
    watch names itself in its requests; the page's reads do not)."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(base.removesuffix("/v1") + "/_control", timeout=10) as answer:
        return sum(1 for seen in json.load(answer)["seen"]
                   if seen["path"] == "/v1/models" and (seen["userAgent"] or "").endswith(" (watch)"))


def await_watch_look(base, since):
    """Waits until the watch's engine has looked at the device since it had looked `since` times: a
    change made from then on is one the watch reports."""
    wait_for(lambda: watch_looks(base) > since, timeout=30, what="the watch to look at the device")


def command_line(pid):
    """The command line of process `pid`, its arguments joined by spaces; empty once it has gone."""
    with contextlib.suppress(OSError):
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode()
    return ""


def watch_children_of(launcher):
    """The watch engine children of the launcher process `launcher`, by process id."""
    return [pid for pid in children_of(launcher) if "models --watch --interval 3 --json" in command_line(pid)]


def watch_children(session):
    """The launcher's watch engine children, by process id."""
    return watch_children_of(session.program_pids[0])


def one_watch_child(session):
    return wait_for(lambda: watch_children(session) if len(watch_children(session)) == 1 else None,
                    what="one watch child")[0]


def model_rows(session, container_id):
    """The rows of one list of the Models view: (name, facts, the right-hand side's texts)."""
    return [tuple(row) for row in session.execute_script("""
        return Array.from(document.getElementById(arguments[0]).querySelectorAll('.row')).map((r) => [
          r.querySelector('.row-name').textContent,
          Array.from(r.querySelectorAll('.fact')).map((f) => f.textContent).join(' | '),
          Array.from(r.querySelectorAll('.row-actions > *')).map((a) => a.textContent + (a.disabled ? ' (off)' : '')).join(' | '),
        ]);""", container_id)]


def show_models(session):
    session.execute_script("document.querySelector('.view-button[data-view=models]').click();")


def bar_width(session):
    return session.execute_script("return document.getElementById('npu-bar').style.width")


def count_changes(session):
    session.execute_script("window.changes = 0; window.__QUIB__.listen('models:change', () => { window.changes += 1; });")


def changes(session):
    return session.execute_script("return window.changes")


def test_the_models_view_shows_the_budget_and_the_models_and_load_loads_one(page, kemro):
    session = page()
    show_models(session)
    wait_for(lambda: text_of(session, "npu-line") == "4 of 8 free." + NPU_NOTE, what="the NPU line")
    assert bar_width(session) == "50%"
    assert model_rows(session, "models-loaded") == [("llm-small", "llm | 4 NPU units | ready", "")]
    assert not shown(session, "models-loaded-empty")
    assert text_of(session, "models-disk-note") == DISK_NOTE
    assert model_rows(session, "models-disk") == [("whisper-base", "speech | 2 NPU units", "Load"),
                                                  ("vision-lite", "vision | 3 NPU units", "Load")]

    press(session, "models-disk", "Load")   # the first: whisper-base
    toast(session, "whisper-base is loaded on your Kemro.")
    assert text_of(session, "npu-line") == "2 of 8 free." + NPU_NOTE
    assert bar_width(session) == "75%"
    assert [name for name, _, _ in model_rows(session, "models-loaded")] == ["llm-small", "whisper-base"]
    assert model_rows(session, "models-disk") == [("vision-lite", "vision | 3 NPU units | 1 more than are free", "No room for it")]


def test_a_change_on_the_device_reaches_the_page_through_the_watch(page, kemro):
    session = page()
    count_changes(session)
    show_models(session)
    wait_for(lambda: text_of(session, "npu-line") == "4 of 8 free." + NPU_NOTE, what="the NPU line")
    one_watch_child(session)
    await_watch_look(kemro, 0)
    disk = session.execute_script("return document.querySelector('#models-disk .row')")

    on_device(kemro, "vision-lite", "load")
    wait_for(lambda: [name for name, _, _ in model_rows(session, "models-loaded")] == ["llm-small", "vision-lite"],
             timeout=30, what="vision-lite among the loaded models")
    assert changes(session) >= 1
    assert text_of(session, "npu-line") == "1 of 8 free." + NPU_NOTE
    assert model_rows(session, "models-disk") == [("whisper-base", "speech | 2 NPU units | 1 more than are free", "No room for it")]
    # The row that stayed on the disk is the same element, drawn again in place.
    assert session.execute_script("return arguments[0].isConnected && arguments[0].querySelector('.row-name').textContent",
                                  disk) == "whisper-base"

    on_device(kemro, "vision-lite", "unload")
    wait_for(lambda: [name for name, _, _ in model_rows(session, "models-loaded")] == ["llm-small"],
             timeout=30, what="vision-lite back on the disk")
    # Back on the disk in id order, and it fits again.
    assert model_rows(session, "models-disk") == [("vision-lite", "vision | 3 NPU units", "Load"),
                                                  ("whisper-base", "speech | 2 NPU units", "Load")]


def test_hiding_the_main_window_ends_the_watch_child_and_showing_it_starts_one(shown_page, kemro):
    session = shown_page()
    first = one_watch_child(session)
    hide_main_window(session)
    assert not alive(first)
    assert watch_children(session) == []

    assert invoke(session, "show_window")["ok"]
    second = one_watch_child(session)
    assert second != first
    # Asking again while it runs changes nothing.
    assert invoke(session, "models_watch") == {"ok": True, "value": None}
    assert watch_children(session) == [second]

    launcher = session.program_pids[0]
    end_session(session)
    assert not alive(launcher)
    assert not alive(second)


def test_a_card_refused_for_a_missing_model_loses_its_failure_box_once_the_model_is_loaded(shown_page, kemro):
    session = shown_page()
    wait_for(lambda: shown(session, "catalog"), what="the catalogue")
    plant(session, "voice-notes")
    wait_for(lambda: buttons(session, "card-actions")[:2] == [("Start", False), ("Load and start", True)],
             what="Voice Notes offering to load what it needs")

    # With the window hidden the watch is off, and the device fills up behind the page's back: the
    # page still offers the load, and the engine's attempt finds no room.
    hide_main_window(session)
    on_device(kemro, "vision-lite", "load")
    press(session, "card-actions", "Load and start")
    job_done(session)
    assert shown(session, "card-trouble")
    assert text_of(session, "card-trouble-text") == (
        "Voice Notes needs speech on your Kemro, and it is not loaded. The quib tried to load one first and could not, "
        "so either your Kemro has no model of that kind or none of them fits in the NPU units that are free.")

    # Room is made on the device; the watch reports it, but speech is still not loaded: the box stays.
    looks = watch_looks(kemro)
    assert invoke(session, "show_window")["ok"]
    one_watch_child(session)
    count_changes(session)
    await_watch_look(kemro, looks)
    on_device(kemro, "vision-lite", "unload")
    wait_for(lambda: changes(session) >= 1, timeout=30, what="the change to reach the page")
    show_models(session)
    wait_for(lambda: [name for name, _, _ in model_rows(session, "models-loaded")] == ["llm-small"],
             what="vision-lite back on the disk")
    assert shown(session, "card-trouble")

    session.execute_script("""
        const row = Array.from(document.querySelectorAll('#models-disk .row'))
          .find((r) => r.querySelector('.row-name').textContent === 'whisper-base');
        row.querySelector('button').click();""")
    toast(session, "whisper-base is loaded on your Kemro.")
    wait_for(lambda: not shown(session, "card-trouble"), what="the failure box to go")
    assert buttons(session, "card-actions")[0] == ("Start", True)


def test_an_app_whose_model_needs_cannot_be_read_leaves_the_models_view_working(page, kemro, fresh_site):
    session = page()
    wait_for(lambda: shown(session, "catalog"), what="the catalogue")
    plant(session, "voice-notes")
    wait_for(lambda: buttons(session, "card-actions")[:2] == [("Start", False), ("Load and start", True)],
             what="Voice Notes offering to load what it needs")
    # Its manifest now lists a need that is no model name; the page reads everything afresh.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(fresh_site + "/manifests/voice-notes.json", timeout=10) as answer:
        manifest = json.load(answer)
    manifest["requires"]["device"]["models"] = [None, "speech"]
    request = urllib.request.Request(fresh_site + "/_control", method="POST", headers={"Content-Type": "application/json"},
                                     data=json.dumps({"routes": {"/manifests/voice-notes.json": {"json": manifest}}}).encode())
    opener.open(request, timeout=10).read()
    session.refresh()
    wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"), timeout=60,
             what="the page to boot again")
    # The app whose needs cannot be read has no verdict; the Models view and every other answer work.
    show_models(session)
    wait_for(lambda: text_of(session, "npu-line") == "4 of 8 free." + NPU_NOTE, what="the NPU line")
    assert model_rows(session, "models-loaded") == [("llm-small", "llm | 4 NPU units | ready", "")]
    assert session.execute_script("return document.getElementById('npu-line').textContent").find("not valid") < 0


def test_an_answer_about_the_models_that_cannot_be_read_offers_nothing(page, kemro, home):
    # The engine's answer is no snapshot the launcher can read (a model's units given as text): the
    # launcher passes it on as it came, and the page says it could not be read instead of drawing it
    # with a Load button for a model that would not fit.
    (home / ".kemroapps" / "standin-fault.json").write_text(json.dumps({"models": {"mode": "answer", "answer": {
        "npu": {"total": 8, "used": 4, "available": 4}, "loaded": [],
        "downloaded": [{"id": "big-model", "kind": "llm", "capability": "chat", "units": "9", "state": None}]}}}))
    session = page()
    show_models(session)
    wait_for(lambda: text_of(session, "npu-line") ==
             "Your Kemro answered about its models, but the answer could not be read.", what="the NPU line")
    assert model_rows(session, "models-disk") == [] and model_rows(session, "models-loaded") == []


def engine_children_of(launcher):
    """Every engine process the launcher process `launcher` started, by process id."""
    return [pid for pid in children_of(launcher) if "quib.quib" in command_line(pid)]


@pytest.mark.parametrize("ending", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                                    signal.SIGKILL])
def test_a_launcher_ended_by_a_signal_leaves_no_watch_child_and_no_engine_run(start_plain, package, home, kemro,
                                                                             fresh_site, ending):
    # As a desktop starts it, its main window shown: the page turns the watch on, and its first look
    # at what runs hangs, as an engine run can; the watch and the run each wait on a helper of their
    # own, in their process groups.
    launcher = start_plain(package, env={"QUIB_LAUNCHER_HOME": str(home), "QUIB_STANDIN_SITE": fresh_site,
                                         "QUIB_STANDIN_DEVICES": f"http://127.0.0.1:{free_port()}/v1",
                                         "QUIB_STANDIN_FAULT": "status=hang-child,watch=hang-child"})
    watch = wait_for(lambda: watch_children_of(launcher.pid), timeout=60, what="the watch child")[0]
    hanging = wait_for(lambda: [pid for pid in engine_children_of(launcher.pid) if pid != watch], timeout=60,
                       what="a status run in flight")
    wait_for(lambda: children_of(watch) and any(children_of(pid) for pid in hanging), timeout=60,
             what="the helpers of the watch and the run")
    helpers = [child for pid in [watch, *hanging] for child in children_of(pid)]
    # They have the user's environment, not the launcher's own setting for WebKit.
    for pid in [watch, *hanging, *helpers]:
        with contextlib.suppress(OSError):
            assert b"JSC_SIGNAL_FOR_GC=" not in pathlib.Path(f"/proc/{pid}/environ").read_bytes(), pid
    launcher.send_signal(ending)
    status = launcher.wait(timeout=30)
    # Asked to end, it quits as its Quit does; killed outright, its children die with it, and its run
    # keeper ends what they started.
    assert status == (-signal.SIGKILL if ending == signal.SIGKILL else 0)
    wait_for(lambda: not any(alive(pid) for pid in [watch, *hanging, *helpers]), timeout=2,
             what="the watch child, the engine run and their helpers to end with the launcher")



def test_an_engine_run_that_says_the_key_on_file_shows_it_only_as_key(page, home, kemro):
    # Other runs than the save say the key back: in a refusal on standard output, and on the error
    # stream of a run that fails. The page's own read of the models meets the refusal as it boots.
    said = f"The Kemro would not take {KEY} today."
    shown_as = "The Kemro would not take [key] today."
    set_fault(home, {"models": {"mode": "refuse", "message": said}})
    session = page()
    show_models(session)
    wait_for(lambda: text_of(session, "npu-line") == shown_as, what=f"the refusal ({text_of(session, 'npu-line')})")
    for verb, command, args, mode in [("models", "quib_models", {"apps": []}, "refuse"),
                                      ("models", "quib_models", {"apps": []}, "exit2"),
                                      ("doctor", "quib_doctor", None, "exit2")]:
        set_fault(home, {verb: {"mode": mode, "message": said}})
        answer = invoke(session, command, args)
        assert not answer["ok"], (command, mode)
        assert answer["error"]["message"] == shown_as, (command, mode)
        assert KEY not in json.dumps(answer), (command, mode)
        if mode == "exit2":
            assert answer["error"]["commentary"] == ["The stand-in quib failed on purpose.", shown_as, ""]
    assert KEY not in session.execute_script(
        "return document.documentElement.outerHTML + Array.from(document.querySelectorAll('input, textarea'))"
        ".map((f) => f.value).join(' ')")
