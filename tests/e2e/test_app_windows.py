"""Opening a running app end to end: the real launcher, the stand-in engine with a stand-in app
planted and started, and the user's browser replaced by a small program that writes down what it
was given."""

import contextlib
import json
import pathlib
import subprocess
import time
import urllib.parse
import urllib.request

import pytest
from selenium.common.exceptions import NoSuchFrameException
from selenium.webdriver.common.by import By

from quib_e2e import (LAUNCHER, REPO, RUNTIME, CountingServer, end_process, end_session, free_port, invoke,
                      no_desktop_handlers, package_with_engine, recording_opener, standin, wait_for, wait_for_bridge)

PYTHON = RUNTIME / "bin" / "python3.11"
APP = "weather-desk"

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} or {RUNTIME} is not built")


@pytest.fixture
def program(tmp_path):
    return package_with_engine(tmp_path / "package")


@pytest.fixture
def site():
    """The stand-in quib site on a free port, with the app's usual port moved to a free one."""
    with standin("quib_site.py", "--app-ports", f"{APP}={free_port()}") as origin:
        yield origin


@pytest.fixture
def running_app(engine):
    """The app planted and started in the launcher's home: its address. Stopped at the end."""
    engine("install", APP, "--yes")
    started = engine("start", APP, "--python", str(PYTHON))
    assert started["started"], started
    yield started["url"]
    engine("stop", APP)


# The program of an app that serves one page, PAGE, at every address of its own but those it sends
# elsewhere by a redirect (REDIRECTS: path -> address).
ONE_PAGE_APP = """
import argparse
import http.server

PAGE = {page}
REDIRECTS = {redirects}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path in REDIRECTS:
            self.send_response(302)
            self.send_header("Location", REDIRECTS[self.path])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, required=True)
http.server.ThreadingHTTPServer(("127.0.0.1", parser.parse_args().port), Handler).serve_forever()
"""


def one_page_app(page, redirects=None):
    return ONE_PAGE_APP.replace("{page}", repr(page.encode())).replace("{redirects}", repr(redirects or {}))


@contextlib.contextmanager
def app_running_as(engine, home, program):
    """The app planted with `program` in place of its own, then started, for the block: its address."""
    engine("install", APP, "--yes")
    (home / "kemroapps" / APP / "app.py").write_text(program)
    started = engine("start", APP, "--python", str(PYTHON))
    assert started["started"], started
    try:
        yield started["url"]
    finally:
        engine("stop", APP)


@pytest.fixture
def browser(tmp_path):
    """Desktop folders whose default program for web (and mail) addresses writes its argument to a
    file: (environment for the launcher, the file, the Download folder)."""
    env, record = recording_opener(tmp_path, ("http", "https", "mailto"))
    downloads = tmp_path / "Downloads"
    downloads.mkdir()
    (pathlib.Path(env["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
    return env, record, downloads


def opened(record):
    return record.read_text().splitlines() if record.exists() else []


def start_launcher(launch, program, home, browser_env):
    session = launch(program, (), env={"QUIB_LAUNCHER_HOME": str(home), **browser_env})
    wait_for_bridge(session)
    return session


def open_app_window(launch, program, home, browser_env):
    """The launcher started and the app opened in its window, the session switched to it: (session,
    the main window's handle, the app window's handle)."""
    session = start_launcher(launch, program, home, browser_env)
    main_handle = session.current_window_handle
    assert invoke(session, "open_app", {"id": APP})["ok"]
    return session, main_handle, app_window(session, main_handle)


def app_window(session, main_handle):
    handle = wait_for(lambda: [h for h in session.window_handles if h != main_handle], what="the app window")[0]
    session.switch_to.window(handle)
    # A new window shows its app's page only once the window's own rules are in place.
    wait_for(lambda: session.execute_script(
        "return location.protocol === 'http:' && document.readyState === 'complete'"), what="the app page")
    return handle


def while_it_moves(session, script):
    """What `script` gives in the window's page, or None when that page went away while it ran: the
    window is being sent back to its app, and asked again, it answers from the page it ends on."""
    try:
        return session.execute_script(script)
    except NoSuchFrameException:
        return None


def click_link(session, href):
    """Puts a link to `href` on the page and clicks it as the user does (a script's click is not the
    user's)."""
    session.execute_script("""
        document.getElementById("quib-test-link")?.remove();
        const a = document.createElement("a");
        a.id = "quib-test-link";
        a.href = arguments[0];
        a.textContent = "away";
        document.body.prepend(a);
    """, href)
    session.find_element(By.ID, "quib-test-link").click()


def test_an_app_opens_in_its_own_window_without_the_bridge_and_links_leave_it(
        launch, program, home, browser, running_app):
    env, record, _ = browser
    session = start_launcher(launch, program, home, env)
    main_handle = session.current_window_handle

    answer = invoke(session, "open_app", {"id": APP, "name": "Weather Desk"})
    assert answer == {"ok": True, "value": {"id": APP, "url": running_app, "where": "window"}}
    assert invoke(session, "open_app_windows") == {"ok": True, "value": [APP]}

    app_window(session, main_handle)
    assert session.current_url.startswith(running_app)
    assert session.execute_script("return typeof window.__QUIB__") == "undefined"

    # A page of another site goes to the browser; the window stays on the app.
    outside = CountingServer("<p>elsewhere</p>")
    try:
        click_link(session, outside.url + "away?x=1")
        assert wait_for(lambda: opened(record), what="the browser to be asked") == [outside.url + "away?x=1"]
        assert outside.requests == []
    finally:
        outside.close()
    # Other schemes are dropped without asking anyone.
    click_link(session, "mailto:someone@example.com")
    # A page of the app itself stays in the window (and shows the drop above has long been decided).
    click_link(session, running_app.rstrip("/") + "/?tab=2")
    wait_for(lambda: session.current_url.endswith("/?tab=2"), what="the app's own page")
    assert session.current_url.startswith(running_app)
    assert opened(record) == [outside.url + "away?x=1"]

    # Opening again brings the same window forward; no second window.
    session.switch_to.window(main_handle)
    assert invoke(session, "open_app", {"id": APP})["value"]["where"] == "window"
    assert len(session.window_handles) == 2


def test_an_app_page_that_frames_the_launchers_own_page_gets_nothing_shown(
        launch, program, home, browser, running_app):
    env, record, _ = browser
    session = start_launcher(launch, program, home, env)
    main_handle = session.current_window_handle
    own_pages = [session.current_url, session.current_url.replace("index.html", "about.html")]
    assert invoke(session, "open_app", {"id": APP})["ok"]
    app_window(session, main_handle)

    for page in own_pages:
        session.switch_to.default_content()
        session.execute_async_script("""
            const done = arguments[arguments.length - 1];
            document.getElementById("framed")?.remove();
            const frame = document.createElement("iframe");
            frame.id = "framed";
            frame.onload = () => done(true);
            frame.src = arguments[0];
            document.body.appendChild(frame);
        """, page)
        session.switch_to.frame(session.find_element(By.ID, "framed"))
        shown = session.execute_script(
            "return [document.title, document.body ? document.body.innerText.trim() : '', typeof window.__QUIB__]")
        assert shown == ["", "", "undefined"], (page, shown)
    session.switch_to.default_content()
    assert session.current_url.startswith(running_app)
    assert opened(record) == []


# The page of an app of the kind apps are made of: it holds a frame from another site, a frame
# written in place, and links and a script that ask for new windows; the app's /leave sends the top
# frame away to another site by a redirect. OUTSIDE is filled in with that other site's address.
FRAMING_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Frames</title></head><body>
<iframe id="embedded" src="{outside}embedded.html"></iframe>
<iframe id="inline" srcdoc="<p id='written'>written in place</p>"></iframe>
<p><a id="self" href="/?via=link" target="_blank">this app again</a></p>
<p><a id="away" href="{outside}away.html" target="_blank">another site</a></p>
<p><button id="script" onclick="window.open('/?via=script')">this app from a script</button></p>
<p><a id="leave" href="/leave">leave by a redirect</a></p>
<p><a id="elsewhere" href="{outside}elsewhere.html">another site here</a></p>
</body></html>
"""


@pytest.fixture
def outside():
    server = CountingServer("<p>a page of another site</p>")
    yield server
    server.close()


@pytest.fixture
def app_serving(engine, home, outside):
    """app_serving(page, redirects=None): the app running one page, in which {outside} is the other
    site's address, and sending the paths of `redirects` to that site's addresses, until the test
    ends: its address."""
    with contextlib.ExitStack() as running:
        def serve(page, redirects=None):
            away = {path: outside.url + target for path, target in (redirects or {}).items()}
            program = one_page_app(page.replace("{outside}", outside.url), away)
            return running.enter_context(app_running_as(engine, home, program))
        yield serve


@pytest.fixture
def framing_app(app_serving):
    """The app running FRAMING_PAGE: its address."""
    return app_serving(FRAMING_PAGE, {"/leave": "redirected.html"})


def test_frames_load_in_an_app_window_and_new_windows_for_the_app_open_in_it(
        launch, program, home, browser, outside, framing_app):
    env, record, _ = browser
    session, main_handle, _ = open_app_window(launch, program, home, env)

    # A frame from another site loads in the page instead of going to the browser; a frame written
    # in place shows what was written.
    wait_for(lambda: outside.requests == ["/embedded.html"], what="the embedded frame to load")
    written = wait_for(lambda: session.execute_script("""
        const frame = document.getElementById("inline").contentDocument;
        const p = frame && frame.getElementById("written");
        return p ? p.textContent : null;"""), what="the frame written in place")
    assert written == "written in place"

    # A new window asked for the app's own pages opens in this window, by a link or by a script.
    for via in ("link", "script"):
        session.find_element(By.ID, "self" if via == "link" else "script").click()
        wait_for(lambda: session.current_url == framing_app + f"?via={via}", what=f"the app's page by {via}")
        wait_for(lambda: session.execute_script("return document.readyState") == "complete", what="the page")
    assert len(session.window_handles) == 2

    # One for another site goes to the browser, and the window stays; so does a page of the app
    # that sends the window to another site by a redirect.
    for link, target in (("away", "away.html"), ("leave", "redirected.html")):
        session.find_element(By.ID, link).click()
        wait_for(lambda: outside.url + target in opened(record), what=f"the browser to be asked for {target}")
    assert opened(record) == [outside.url + "away.html", outside.url + "redirected.html"]
    assert session.current_url == framing_app + "?via=script"
    assert session.execute_script("return document.getElementById('leave') !== null")
    assert len(session.window_handles) == 2
    assert set(outside.requests) == {"/embedded.html"}


def test_without_its_rules_an_app_window_still_keeps_to_the_app(
        launch, program, home, browser, outside, framing_app, tmp_path):
    env, record, _ = browser
    # A cache folder that cannot be made: the rules for the top frame cannot be compiled.
    blocked = tmp_path / "not-a-folder"
    blocked.write_text("")
    session, main_handle, _ = open_app_window(launch, program, home, {**env, "XDG_CACHE_HOME": str(blocked / "cache")})

    # Every navigation of the window is judged by the app's rule: nothing of another site loads in
    # it, and the window stays on the app when a link leaves. The frame from another site stays
    # empty rather than open the browser at every load.
    session.find_element(By.ID, "self").click()
    wait_for(lambda: session.current_url == framing_app + "?via=link", what="the app's own page")
    session.find_element(By.ID, "elsewhere").click()
    assert wait_for(lambda: opened(record), what="the browser to be asked") == [outside.url + "elsewhere.html"]
    assert session.current_url == framing_app + "?via=link"
    assert outside.requests == []


# The page of an app that can send its own window away: a button the user clicks leaves for another
# site, and with ?flood the page asks for another site's address every 50 ms by itself until the
# button is clicked. OUTSIDE is filled in with that other site's address.
ROAMING_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Roaming</title></head><body>
<p><button id="leave">leave</button></p>
<script>
const OUTSIDE = "{outside}";
window.asked = 0;
const flood = location.search === "?flood"
    ? setInterval(() => { location.href = OUTSIDE + "flood/" + window.asked++; }, 50) : null;
document.getElementById("leave").onclick = () => {
    clearInterval(flood);
    // A load of the flood's still under way when the button is clicked can, as it is refused, take
    // the navigation asked for next down with it: the web engine then never asks about it, and the
    // click is lost (seen on a loaded machine). Stop it first, as a page that leaves on purpose would.
    window.stop();
    location.href = OUTSIDE + "clicked.html";
};
</script>
</body></html>
"""


@pytest.fixture
def roaming_app(app_serving):
    """The app running ROAMING_PAGE: its address."""
    return app_serving(ROAMING_PAGE)


@pytest.mark.parametrize("address", ["about:blank", "about:blank#sign-in",
                                     "data:text/html,<form>Sign in to your Kemro</form>"])
def test_the_top_frame_is_never_sent_to_a_page_that_is_not_the_apps(
        launch, program, home, browser, outside, roaming_app, address):
    env, record, _ = browser
    session, main_handle, _ = open_app_window(launch, program, home, env)

    # The page asks for the address, then for frames of its own: a frame's load is decided after the
    # top frame's request, and one made while the top frame is still loading is ended with it, so
    # once a frame has loaded the top frame's fate is known.
    session.execute_script("window.marker = \"the app's page\"; location.href = arguments[0];", address)
    wait_for(lambda: session.execute_script("""
        if (location.protocol !== "http:" || window.framed) return true;
        const frame = document.createElement("iframe");
        frame.onload = () => { window.framed = true; };
        frame.src = "/?framed";
        document.body.appendChild(frame);
        return false;
    """), what="a frame or the top frame to load", interval=0.5)
    assert session.execute_script("return [location.href, window.marker]") == [roaming_app, "the app's page"]
    assert opened(record) == []


def test_raising_a_window_that_left_its_app_brings_it_back(launch, program, home, browser, roaming_app):
    env, record, _ = browser
    session, main_handle, app_handle = open_app_window(launch, program, home, env)

    # Frames written in place load at about:srcdoc, so that address cannot be refused without
    # knowing the frame; a top frame that got there goes back to its app at once.
    session.execute_script("window.marker = 'before'; location.href = 'about:srcdoc'")
    wait_for(lambda: while_it_moves(session, "return document.getElementById('leave') !== null && !window.marker"),
             what="the window back on its app's page")
    assert session.current_url == roaming_app
    # And a page that somehow left its base is brought back when the app is opened again.
    session.switch_to.window(main_handle)
    assert invoke(session, "open_app", {"id": APP})["value"]["where"] == "window"
    assert len(session.window_handles) == 2
    session.switch_to.window(app_handle)
    wait_for(lambda: session.current_url == roaming_app, what="the window to come back to the app")
    wait_for(lambda: while_it_moves(session, "return document.getElementById('leave') !== null"),
             what="the app's page")
    assert opened(record) == []


def test_a_page_leaves_for_the_browser_only_when_the_user_clicks(
        launch, program, home, browser, outside, roaming_app):
    env, record, _ = browser
    session, main_handle, _ = open_app_window(launch, program, home, env)

    session.execute_script("location.search = '?flood'")
    wait_for(lambda: session.current_url == roaming_app + "?flood", what="the flooding page")
    # Forty navigations away, none asked for by the user: nothing reaches the browser and the
    # window stays on the app.
    wait_for(lambda: session.execute_script("return window.asked >= 40"), what="the page's navigations")
    assert session.current_url == roaming_app + "?flood"
    assert opened(record) == []

    # The user's click on a button whose handler leaves goes to the browser, once.
    session.find_element(By.ID, "leave").click()
    assert wait_for(lambda: opened(record), what="the browser to be asked") == [outside.url + "clicked.html"]
    assert session.current_url == roaming_app + "?flood"
    assert outside.requests == []


# The page of an app whose one button, clicked once, asks for another site's addresses every way a
# page can: 30 windows in a loop, 30 links with a target it clicks itself, then, from timers within
# the web engine's gesture second, 10 more windows and its own window sent away. Another button opens
# one address. OUTSIDE is filled in with that other site's address.
FLOODING_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Flooding</title></head><body>
<p><button id="flood">flood</button> <button id="once">once</button></p>
<script>
const OUTSIDE = "{outside}";
document.getElementById("flood").onclick = () => {
  for (let i = 0; i < 30; i++) window.open(OUTSIDE + "open/" + i);
  for (let i = 0; i < 30; i++) {
    const a = document.createElement("a");
    a.href = OUTSIDE + "blank/" + i;
    a.target = "_blank";
    document.body.appendChild(a);
    a.click();
  }
  let n = 0;
  const chain = () => {
    if (n < 10) {
      window.open(OUTSIDE + "timer/" + n++);
      setTimeout(chain, 20);
      return;
    }
    location.href = OUTSIDE + "away";
    window.flooded = true;
  };
  setTimeout(chain, 20);
};
document.getElementById("once").onclick = () => window.open(OUTSIDE + "once");
</script>
</body></html>
"""


@pytest.fixture
def flooding_app(app_serving):
    """The app running FLOODING_PAGE: its address."""
    return app_serving(FLOODING_PAGE)


def test_one_click_sends_the_browser_one_address(launch, program, home, browser, outside, flooding_app):
    env, record, _ = browser
    session, main_handle, _ = open_app_window(launch, program, home, env)

    session.find_element(By.ID, "flood").click()
    wait_for(lambda: session.execute_script("return window.flooded === true"), what="the page's flood")
    first = wait_for(lambda: opened(record), what="the browser to be asked")
    # The engine's gesture second is over, and whatever the flood asked for has been decided, before
    # the next click: one more address, for one more click, and nothing else of the flood's.
    time.sleep(1.5)
    session.find_element(By.ID, "once").click()
    wait_for(lambda: outside.url + "once" in opened(record), what="the browser to be asked again")
    assert len(first) == 1 and first[0].startswith(outside.url + "open/"), first
    assert opened(record) == [first[0], outside.url + "once"]
    assert session.current_url == flooding_app
    assert len(session.window_handles) == 2
    assert outside.requests == []


def test_opening_again_after_a_restart_on_another_port_follows_the_app(
        launch, program, home, browser, engine, running_app):
    env, record, _ = browser
    session, main_handle, app_handle = open_app_window(launch, program, home, env)

    engine("stop", APP)
    moved = engine("start", APP, "--python", str(PYTHON), "--port", str(free_port()))["url"]
    assert moved != running_app
    session.switch_to.window(main_handle)
    assert invoke(session, "open_app", {"id": APP})["value"] == {"id": APP, "url": moved, "where": "window"}
    assert len(session.window_handles) == 2
    session.switch_to.window(app_handle)
    wait_for(lambda: session.current_url.startswith(moved), what="the window to follow the app")
    # Its pages are the app's pages at the new address: they stay in the window.
    wait_for(lambda: session.execute_script("return document.readyState") == "complete", what="the app page")
    click_link(session, moved + "?again=1")
    wait_for(lambda: session.current_url == moved + "?again=1", what="the app's own page")
    assert opened(record) == []


def test_a_closed_window_leaves_its_frame_in_windows_json_for_the_next_open(
        launch, program, home, browser, running_app):
    env, _, _ = browser
    session, main_handle, _ = open_app_window(launch, program, home, env)
    # Without a saved frame the window opens at 1000 x 760.
    assert session.execute_script("return [window.innerWidth, window.innerHeight]") == [1000, 760]

    session.set_window_rect(x=120, y=60, width=700, height=500)
    wait_for(lambda: session.execute_script("return [window.innerWidth, window.innerHeight]") == [700, 500],
             what="the new size")
    frames_file = home / ".kemroapps" / "windows.json"
    assert not frames_file.exists()   # moves and resizes are only recorded
    session.close()
    wait_for(lambda: session.window_handles == [main_handle], what="the app window to close")
    session.switch_to.window(main_handle)

    frames = json.loads(wait_for(lambda: frames_file.exists() and frames_file.read_text(), what="windows.json"))
    assert list(frames) == ["frames"] and list(frames["frames"]) == [APP]
    assert list(frames["frames"][APP]) == ["width", "height", "x", "y"]
    assert (frames["frames"][APP]["width"], frames["frames"][APP]["height"]) == (700.0, 500.0)

    # A frame the user left elsewhere (written while the launcher was not looking) is where the
    # window reopens after a restart.
    end_session(session)
    frames_file.write_text(json.dumps({"frames": {APP: {"width": 640, "height": 480, "x": 100, "y": 50}}}))
    again = start_launcher(launch, program, home, env)
    main_handle = again.current_window_handle
    assert invoke(again, "open_app", {"id": APP})["ok"]
    app_window(again, main_handle)
    assert again.execute_script("return [window.innerWidth, window.innerHeight]") == [640, 480]
    rect = again.get_window_rect()
    assert (rect["x"], rect["y"]) == (100, 50)


def test_an_app_that_does_not_run_is_not_opened(launch, program, home, browser, running_app):
    env, record, _ = browser
    session = start_launcher(launch, program, home, env)
    answer = invoke(session, "open_app", {"id": "voice-notes", "name": "Voice Notes"})
    assert not answer["ok"]
    assert answer["error"]["message"] == ("voice-notes is not running, so there is nothing to open yet. "
                                          "Press Start first.")
    assert answer["error"]["commentary"] == []
    assert invoke(session, "open_app", {"id": "-x"})["error"]["message"] == "-x is not an app id."
    bad = invoke(session, "open_app", {"id": APP, "name": 3})
    assert not bad["ok"] and "name" in bad["error"] and "open_app" in bad["error"]
    assert len(session.window_handles) == 1
    assert opened(record) == []
    # Raising the main window answers nothing.
    assert invoke(session, "show_window") == {"ok": True, "value": None}


def test_with_open_in_browser_the_app_goes_to_the_browser(launch, program, home, browser, running_app):
    env, record, _ = browser
    session = start_launcher(launch, program, home, env)
    assert invoke(session, "settings_write", {"next": {"openInBrowser": True}})["ok"]
    answer = invoke(session, "open_app", {"id": APP, "name": "Weather Desk"})
    assert answer == {"ok": True, "value": {"id": APP, "url": running_app, "where": "browser"}}
    assert wait_for(lambda: opened(record), what="the browser to be asked") == [running_app]
    assert len(session.window_handles) == 1


def test_with_open_in_browser_a_browser_that_would_not_open_is_the_answer(
        launch, program, home, tmp_path, running_app):
    # No program for web addresses anywhere: the desktop refuses the address.
    session = start_launcher(launch, program, home, no_desktop_handlers(tmp_path))
    assert invoke(session, "settings_write", {"next": {"openInBrowser": True}})["ok"]
    answer = invoke(session, "open_app", {"id": APP, "name": "Weather Desk"})
    assert not answer["ok"]
    assert answer["error"]["message"].startswith("That link would not open: "), answer
    assert len(session.window_handles) == 1


def test_downloads_land_in_the_download_folder_under_a_free_name(launch, program, home, browser, running_app):
    env, _, downloads = browser
    session, main_handle, _ = open_app_window(launch, program, home, env)

    def finished(count):
        # A download's file can be there, still empty, before its data is in it (seen on a loaded
        # machine): it is finished once it holds something.
        names = sorted(p.name for p in downloads.iterdir())
        if len(names) != count or any(n.endswith(".wkdownload") for n in names):
            return None
        return names if all((downloads / n).stat().st_size > 0 for n in names) else None

    # The second download of the same address must not fail on the first one's file.
    for count in (1, 2):
        session.execute_script("""
            const a = document.createElement("a");
            a.href = "/index.html";
            a.download = "ignored-name.txt";
            document.body.appendChild(a);
            a.click();
        """)
        names = wait_for(lambda: finished(count), what=f"download {count}")
    assert names == ["index (1).html", "index.html"]
    assert (downloads / "index.html").read_bytes() == (downloads / "index (1).html").read_bytes()


def test_a_new_app_window_asks_the_catalogue_for_the_apps_icon(launch, program, home, browser, running_app):
    env, _, _ = browser
    session = start_launcher(launch, program, home, env)
    origin = urllib.parse.urlsplit(invoke(session, "launcher_info")["value"]["site"])
    if origin.hostname != "127.0.0.1":
        pytest.skip(f"this build's catalogue is not a stand-in on loopback: {origin.geturl()}")
    catalogue = subprocess.Popen([str(PYTHON), str(REPO / "standins" / "quib_site.py"), "--port", str(origin.port)],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if f":{origin.port}" not in catalogue.stdout.readline():
            pytest.skip(f"the stand-in site could not listen on port {origin.port}")

        def asked():
            with urllib.request.urlopen(f"{origin.geturl()}/_control/requests", timeout=5) as answer:
                return [r["path"] for r in json.load(answer)["requests"] if r["method"] == "GET"]

        assert invoke(session, "open_app", {"id": APP})["ok"]
        wait_for(lambda: "/media/weather-desk/icon.png" in asked(), what="the icon request")
        assert "/manifests/weather-desk.json" in asked()
    finally:
        end_process(catalogue)
