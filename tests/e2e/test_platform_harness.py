"""The desktop web layer end to end, on its test harness (tests/platform/harness)."""

import os
import subprocess
import time

import pytest

from quib_e2e import BUILD_DIR, alive, bus_owner_pid, invoke, read_records, wait_for, wait_for_bridge

HARNESS = BUILD_DIR / "quib-platform-harness"
NOT_FOUND = "There is no command named {}."

pytestmark = pytest.mark.skipif(not HARNESS.exists(), reason=f"{HARNESS} is not built")


@pytest.fixture
def main_page(launch):
    session = launch(HARNESS)
    wait_for_bridge(session)
    return session


def received(session, name):
    return [entry["payload"] for entry in session.execute_script("return window.received || []")
            if entry["name"] == name]


@pytest.mark.parametrize("args", [
    {"text": "grüße ✓", "number": 12.5, "list": [1, None, True], "nested": {"a": {"b": []}}},
    {},
])
def test_invoke_answers_with_the_native_value(main_page, args):
    assert invoke(main_page, "echo", args) == {"ok": True, "value": args}


@pytest.mark.parametrize("js_args, expected", [
    ("undefined", {}),                                   # no arguments are an empty set of names
    ("new Uint8Array([1, 2, 3])", None),                 # raw bytes carry no named arguments
    ("new Uint8Array([9, 8, 7, 6]).subarray(1, 3)", None),
    ("new ArrayBuffer(4)", None),
])
def test_invoke_argument_kinds(main_page, js_args, expected):
    assert invoke(main_page, "echo", raw_js_args=js_args) == {"ok": True, "value": expected}


@pytest.mark.parametrize("error", ["It went wrong.", {"message": "Engine said no.", "trouble": {"kind": "x"}}])
def test_an_error_value_rejects_the_call(main_page, error):
    assert invoke(main_page, "fail", {"error": error}) == {"ok": False, "error": error}


def test_an_unknown_command_is_rejected_as_not_found(main_page):
    assert invoke(main_page, "no_such_command", {}) == {"ok": False, "error": NOT_FOUND.format("no_such_command")}


@pytest.mark.parametrize("secret", [None, "guess", ""])
def test_a_message_without_the_bridge_secret_runs_nothing(main_page, secret):
    answer = main_page.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const message = {kind: "invoke", command: "emit", args: JSON.stringify({event: "ping", payload: "forged"})};
        if (arguments[0] !== null) message.secret = arguments[0];
        window.webkit.messageHandlers.quib.postMessage(message).then((t) => done(JSON.parse(t)), (e) => done(String(e)));
    """, secret)
    assert answer == {"ok": False, "error": NOT_FOUND.format("emit")}
    # Had the forged call run, its event would arrive before this one.
    assert invoke(main_page, "emit", {"event": "ping", "payload": "real"})["ok"]
    assert wait_for(lambda: received(main_page, "ping"), what="the real event") == ["real"]


def test_events_reach_the_page_also_one_sent_before_it_loaded(main_page):
    # The harness emits "early" during setup, before the page has loaded.
    assert wait_for(lambda: received(main_page, "early"), what="the early event") == [{"n": 1}]
    for n in range(3):
        assert invoke(main_page, "emit", {"event": "ping", "payload": {"n": n}})["ok"]
    assert wait_for(lambda: len(received(main_page, "ping")) == 3 and received(main_page, "ping"),
                    what="three ping events") == [{"n": 0}, {"n": 1}, {"n": 2}]


def test_the_bridge_offers_calls_and_listening_only(main_page):
    assert main_page.execute_script("return Object.keys(window.__QUIB__).sort()") == ["invoke", "listen"]
    assert main_page.execute_script("return Object.isFrozen(window.__QUIB__)")


def test_an_answer_never_overtakes_the_events_sent_before_it(main_page):
    # The harness's "emit" sends the event and then answers, from a worker thread.
    late = main_page.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const seen = new Set();
        window.__QUIB__.listen("order", (event) => seen.add(event.payload));
        // Many calls at once, so answers and events cross while the page is busy with a batch.
        const late = [];
        const calls = [];
        for (let i = 0; i < 200; i++) {
            calls.push(window.__QUIB__.invoke("emit", {event: "order", payload: i}).then(() => {
                if (!seen.has(i)) late.push(i);
            }));
        }
        Promise.all(calls).then(() => done(late));
    """)
    assert late == []


def test_an_unlistened_handler_gets_no_more_events(main_page):
    main_page.execute_async_script("""
        const done = arguments[arguments.length - 1];
        window.mine = [];
        window.__QUIB__.listen("ping", (event) => window.mine.push(event.payload))
          .then((unlisten) => { window.stopMine = unlisten; done(); });
    """)
    assert invoke(main_page, "emit", {"event": "ping", "payload": 1})["ok"]
    wait_for(lambda: main_page.execute_script("return window.mine.length") == 1, what="the first event")
    main_page.execute_script("window.stopMine()")
    assert invoke(main_page, "emit", {"event": "ping", "payload": 2})["ok"]
    # The page's own listener still hears the second event; the removed one does not.
    wait_for(lambda: received(main_page, "ping") == [1, 2], what="the second event")
    assert main_page.execute_script("return window.mine") == [1]


def test_an_event_sent_while_the_page_is_replaced_reaches_the_new_page(main_page):
    assert wait_for(lambda: received(main_page, "early"), what="the early event")
    main_page.execute_script("""window.__QUIB__.invoke("navigate_then_emit",
        {url: "other.html", event: "ping", payload: "for the new page"}).catch(() => {});""")
    wait_for(lambda: main_page.current_url.endswith("/other.html"), what="the new page")
    wait_for_bridge(main_page)
    assert wait_for(lambda: received(main_page, "ping"), what="the held event") == ["for the new page"]
    assert received(main_page, "early") == []


def test_the_page_policy_allows_hashed_scripts_only(main_page):
    # The inline script whose hash the asset table lists runs; one without a hash is blocked.
    assert main_page.execute_script("return window.hashedInlineRan === true")
    assert main_page.execute_script("return typeof window.plainInlineRan") == "undefined"
    assert main_page.execute_script("return document.contentType") == "text/html"
    assert main_page.execute_script("return document.characterSet") == "UTF-8"
    assert "main ✓" in main_page.execute_script("return document.getElementById('title').textContent")


def test_main_stays_on_our_own_pages(main_page, http_page):
    start = main_page.current_url
    assert start == "quib://localhost/index.html"
    main_page.execute_script("window.location.href = arguments[0]", http_page.url)
    main_page.execute_script("window.open(arguments[0])", http_page.url)
    # The refusal is decided before the page's next message is handled; give a load that slipped
    # through time to show up anyway.
    assert invoke(main_page, "echo", {})["ok"]
    time.sleep(1.0)
    assert http_page.requests == []
    assert main_page.current_url == start
    assert len(main_page.window_handles) == 1

    # A page of our own is still reachable, and the bridge and events work there.
    main_page.execute_script("window.location.href = 'other.html'")
    wait_for(lambda: main_page.current_url.endswith("/other.html"), what="the other page")
    wait_for_bridge(main_page)
    assert invoke(main_page, "echo", {"here": 1}) == {"ok": True, "value": {"here": 1}}
    assert invoke(main_page, "emit", {"event": "ping", "payload": "again"})["ok"]
    assert wait_for(lambda: received(main_page, "ping"), what="the event on the new page") == ["again"]


def test_the_about_window_has_the_bridge_and_gets_events(main_page):
    main_handle = main_page.current_window_handle
    assert invoke(main_page, "open_about", {"url": "other.html"})["ok"]
    about = wait_for(lambda: [h for h in main_page.window_handles if h != main_handle], what="the About window")[0]
    main_page.switch_to.window(about)
    wait_for(lambda: main_page.current_url.endswith("/other.html"), what="the About page")
    wait_for_bridge(main_page)
    assert invoke(main_page, "echo", {"from": "about"}) == {"ok": True, "value": {"from": "about"}}
    assert invoke(main_page, "emit", {"event": "ping", "payload": "both"})["ok"]
    assert wait_for(lambda: received(main_page, "ping"), what="the event on About") == ["both"]
    main_page.switch_to.window(main_handle)
    assert wait_for(lambda: received(main_page, "ping"), what="the event on main") == ["both"]


@pytest.mark.parametrize("src, outcome", [("page.js", "load"), ("missing.js", "error"), ("/page.js/", "error")])
def test_assets_are_found_by_their_exact_key(main_page, src, outcome):
    assert main_page.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const script = document.createElement("script");
        script.onload = () => done("load");
        script.onerror = () => done("error");
        script.src = arguments[0];
        document.head.appendChild(script);
    """, src) == outcome


@pytest.mark.parametrize("where", ["outside", "ours"])
def test_an_app_window_has_no_bridge_and_no_events(main_page, http_page, where):
    url = http_page.url if where == "outside" else "quib://localhost/index.html"
    main_handle = main_page.current_window_handle
    assert invoke(main_page, "open_app_window", {"url": url}) == {"ok": True, "value": True}
    app_handle = wait_for(lambda: [h for h in main_page.window_handles if h != main_handle],
                          what="the app window")[0]
    main_page.switch_to.window(app_handle)
    wait_for(lambda: main_page.current_url.startswith(url), what="the app page")
    wait_for(lambda: main_page.execute_script("return document.readyState") == "complete", what="the app page")
    if where == "outside":
        assert http_page.requests == ["/"]
    assert main_page.execute_script("return typeof window.__QUIB__") == "undefined"
    assert main_page.execute_script(
        "return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quib)") is False

    main_page.switch_to.window(main_handle)
    assert invoke(main_page, "emit", {"event": "ping", "payload": 7})["ok"]
    assert wait_for(lambda: received(main_page, "ping"), what="the event on main") == [7]
    main_page.switch_to.window(app_handle)
    assert main_page.execute_script("return window.received === undefined || window.received.length === 0")

    # Closing the app window through the driver ends it; main stays.
    main_page.close()
    wait_for(lambda: main_page.window_handles == [main_handle], what="the app window to go")
    main_page.switch_to.window(main_handle)
    assert invoke(main_page, "window_state", {"label": "app:test"})["value"] == {"exists": False, "visible": False}


def test_a_window_takes_its_size_and_the_middle_of_the_screen(main_page):
    # The display is 1280 x 800 and has no window manager, so the whole screen is the work area.
    assert invoke(main_page, "place_window", {"label": "main", "width": 1100, "height": 720})["ok"]

    def placed():
        state = invoke(main_page, "window_state", {"label": "main"})["value"]
        return state if state["size"] == [1100, 720] else None

    wait_for(placed, what="the new size")
    assert wait_for(lambda: invoke(main_page, "window_state", {"label": "main"})["value"]["position"] == [90, 40],
                    what="the centred position")


def test_windows_get_the_default_icon_and_their_own(main_page):
    def icons():
        return invoke(main_page, "icon_state", {"label": "main"})["value"]

    assert icons() == {"default": [2, 2], "own": None}
    assert invoke(main_page, "set_icon", {"label": "main", "size": 4, "short": True})["ok"]
    assert icons() == {"default": [2, 2], "own": None}     # pixels that do not fill the image are refused
    assert invoke(main_page, "set_icon", {"label": "main", "size": 4})["ok"]
    assert icons() == {"default": [2, 2], "own": [4, 4]}


def test_closing_main_hides_it_and_the_program_lives_on(main_page):
    def shown():
        state = invoke(main_page, "window_state", {"label": "main"})["value"]
        return state["exists"], state["visible"]

    assert shown() == (True, True)
    assert invoke(main_page, "close_window", {"label": "main"})["ok"]
    assert shown() == (True, False)
    assert all(alive(pid) for pid in main_page.program_pids)
    assert invoke(main_page, "show_window", {"label": "main"})["ok"]
    assert shown() == (True, True)


def test_a_session_starts_when_the_setup_hook_has_not_run_yet(launch, tmp_path):
    # The loop stays busy until the main window exists, so the driver asks for its view before the
    # setup hook's turn has come: the hook has to run then, once, and the session gets main.
    record = tmp_path / "record.jsonl"
    session = launch(HARNESS, env={"HARNESS_SLOW_START": "1", "HARNESS_RECORD": str(record)})
    wait_for_bridge(session)
    assert session.current_url.endswith("/index.html")
    assert invoke(session, "window_state", {"label": "main"})["value"]["visible"] is True
    assert wait_for(lambda: received(session, "early"), what="the early event") == [{"n": 1}]
    assert len([r for r in read_records(record) if "setup" in r]) == 1


def test_a_second_start_hands_its_arguments_to_the_first(start_plain, private_bus, tmp_path):
    record = tmp_path / "record.jsonl"
    env = {"DBUS_SESSION_BUS_ADDRESS": private_bus, "HARNESS_RECORD": str(record)}
    # --automation without the inspector server is ignored (and left out of the arguments): the
    # first start stays the single instance.
    assert "WEBKIT_INSPECTOR_SERVER" not in os.environ
    first = start_plain(HARNESS, ["--automation", "first"], env=env)
    wait_for(lambda: any("setup" in r for r in read_records(record)), what="the first start's setup")
    assert [r["args"] for r in read_records(record) if "setup" in r] == [["first"]]

    folder = tmp_path / "elsewhere"
    folder.mkdir()
    second = subprocess.run([str(HARNESS), "kemroquib://install/demo", "--flag", "two words"],
                            env=dict(os.environ, **env), cwd=folder, capture_output=True, timeout=60)
    assert second.returncode == 0, second.stderr
    handed = wait_for(lambda: [r["second"] for r in read_records(record) if "second" in r],
                      what="the hand-over")
    assert handed == [{"args": ["kemroquib://install/demo", "--flag", "two words"], "cwd": str(folder)}]
    # The second process never ran a setup of its own, and the first one is still running.
    assert len([r for r in read_records(record) if "setup" in r]) == 1
    assert first.poll() is None


def test_a_failing_setup_ends_the_run_with_its_message(start_plain, private_bus):
    process = start_plain(HARNESS, env={"DBUS_SESSION_BUS_ADDRESS": private_bus, "HARNESS_FAIL_SETUP": "1"})
    _, stderr = process.communicate(timeout=60)
    assert process.returncode != 0
    assert "The harness was told to fail its setup." in stderr


def test_an_exit_request_ends_the_run_with_its_code(start_plain, private_bus, tmp_path):
    record = tmp_path / "record.jsonl"
    process = start_plain(HARNESS, env={"DBUS_SESSION_BUS_ADDRESS": private_bus, "HARNESS_RECORD": str(record),
                                        "HARNESS_EXIT_WITH": "3"})
    process.communicate(timeout=60)
    assert process.returncode == 3
    lines = read_records(record)
    kinds = [next(kind for kind in ("setup", "exit_requested", "exit") if kind in line) for line in lines]
    assert kinds == ["setup", "exit_requested", "exit"]
    assert lines[-1]["windows"] == ["main"]


def test_a_hand_over_that_fails_gives_the_name_back_to_the_running_program(start_plain, private_bus, tmp_path):
    # The program it hands over to ends at once: the name, given up for it, comes back to the harness,
    # so a later start hands over to the harness again.
    record = tmp_path / "record.jsonl"
    env = {"DBUS_SESSION_BUS_ADDRESS": private_bus, "HARNESS_RECORD": str(record), "HARNESS_RESTART_INTO": "/bin/false"}
    first = start_plain(HARNESS, env=env)
    restarted = wait_for(lambda: [r["restart"] for r in read_records(record) if "restart" in r], timeout=60,
                         what="the hand-over's outcome")
    assert restarted == ["ended as soon as it started (exit status 1)"]
    assert bus_owner_pid(private_bus, "quib.kemroapp.harness") == first.pid
    second = subprocess.run([str(HARNESS), "after"], env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=private_bus),
                            capture_output=True, timeout=60)
    assert second.returncode == 0, second.stderr
    assert wait_for(lambda: [r["second"]["args"] for r in read_records(record) if "second" in r],
                    what="the second start handed over") == [["after"]]
    assert first.poll() is None
