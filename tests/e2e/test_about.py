"""The About window end to end: opened from the main window's Settings, its page with the facts the
launcher gives it, its links through the launcher's allow-list to a recording handler, its two footer
buttons, its closing by Escape and by its own close request, and, opened from the tray of a launcher
run as users run it, its page as the screen shows it."""

import contextlib
import pathlib
import re
import subprocess
import urllib.parse

import pytest
from selenium.common.exceptions import NoSuchWindowException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from quib_e2e import alive, end_process, invoke, on_screen, recording_opener, screenshot, wait_for, wait_for_bridge
from test_launcher import LAUNCHER, end_program, installed  # noqa: F401 (fixtures)
from tray_client import Tray, start_watcher

pytestmark = pytest.mark.skipif(not LAUNCHER.exists(), reason=f"{LAUNCHER} is not built")

TITLE = "About Kemro App Quib"

# Every text the page shows, in the order it shows them (the version line and the licence row as
# they read once the facts have come).
TEXTS = [
    "Kemro App Quib", "Version 0.1.5, released September 29, 2026", "Grown by Ostrevan Computing.",
    "Made by", "Ostrevan Computing", "The shop that builds and keeps the quib.",
    "Wrote the quib and this launcher.",
    "Built for", "Kemro",
    "Part of", "127.0.0.1", "The quib these apps are grown on.",
    "Brought to you by Ostrevan Bot", "Agents that do the work while you sleep.",
    "Source", "kemroapp-quib-launcher", "The launcher, in the open on GitHub.",
    "MIT licence", "Free to read, use and change.",
    "Check for updates", "Show the log",
]


@pytest.fixture
def desktop(tmp_path):
    """A recording handler for web addresses and for folders (what "Show the log" opens when no file
    manager on the bus selects items): (environment for the launcher, the record file)."""
    env, record = recording_opener(tmp_path)
    applications = pathlib.Path(env["XDG_DATA_HOME"]) / "applications"
    entry = applications / "quib-recorder.desktop"
    entry.write_text(entry.read_text().replace("MimeType=", "MimeType=inode/directory;"))
    mimeapps = pathlib.Path(env["XDG_CONFIG_HOME"]) / "mimeapps.list"
    mimeapps.write_text(mimeapps.read_text() + "inode/directory=quib-recorder.desktop\n")
    return env, record


def opened(record):
    return record.read_text().splitlines() if record.exists() else []


def start(launch, program, home, env=None):
    """The launcher under WebDriver, its page booted. Until then the boot draws the Settings view
    again as its answers come (the account, the Kemro line), moving its buttons: a click aimed at
    one could land where another had been."""
    session = launch(program, (), env={"QUIB_LAUNCHER_HOME": str(home), **(env or {})})
    wait_for_bridge(session)
    wait_for(lambda: session.execute_script("return document.body.dataset.booted === 'yes'"), timeout=60,
             what="the page to boot")
    return session, session.current_window_handle


def about_handle(session, main_handle):
    handle = wait_for(lambda: [h for h in session.window_handles if h != main_handle], what="the About window")
    assert len(handle) == 1
    return handle[0]


def open_from_settings(session, main_handle):
    """Presses Settings, then "About Kemro App Quib", as a user does; switches to the About window once
    its page has its facts."""
    session.switch_to.window(main_handle)
    session.find_element(By.CSS_SELECTOR, ".view-button[data-view='settings']").click()
    button = session.find_element(By.ID, "settings-about")
    assert button.text == "About Kemro App Quib"
    button.click()
    session.switch_to.window(about_handle(session, main_handle))
    wait_for_bridge(session)
    wait_for(lambda: line(session, "version") != "Version", what="the facts")
    return session.current_window_handle


def line(session, element_id):
    return session.execute_script("return document.getElementById(arguments[0]).textContent", element_id)


def answer(session):
    return session.execute_script(
        "const a = document.getElementById('answer'); return [a.className, a.textContent];")


def xprop(*args):
    return subprocess.run(["xprop", "-name", TITLE, *args], capture_output=True, text=True, check=True).stdout


def wait_closed(session, handle):
    wait_for(lambda: handle not in session.window_handles, what="the About window to close")


def as_opened(url):
    """An address as the launcher hands it on: the parser's form, with "/" for an empty path."""
    return url + "/" if urllib.parse.urlsplit(url).path == "" else url


def test_about_opens_from_settings_shows_its_facts_and_every_text_and_closes(launch, installed, home):
    session, main = start(launch, installed, home)
    about = open_from_settings(session, main)
    assert session.title == TITLE
    assert session.current_url == "quib://localhost/about.html"
    assert line(session, "version") == "Version 0.1.5, released September 29, 2026"
    assert line(session, "licence") == "MIT licence"
    shown = session.execute_script("return document.body.innerText")
    at = 0
    for text in TEXTS:
        found = shown.find(text, at)
        assert found >= 0, f"{text!r} is not on the page (after position {at})"
        at = found + len(text)
    assert answer(session) == ["answer", ""]
    # The author's two small buttons carry a tooltip and a label each; pictures say nothing.
    labels = session.execute_script("""
        return [...document.querySelectorAll('.credit-small')].map((b) => [b.title, b.getAttribute('aria-label')]);""")
    assert len(labels) == 2 and all(title and title == label for title, label in labels)
    assert session.execute_script(
        "return [...document.querySelectorAll('img')].every((i) => i.getAttribute('alt') === '') &&"
        " [...document.querySelectorAll('svg')].every((s) => s.getAttribute('aria-hidden') === 'true')")

    # 420 x 715 inside, fixed: the window manager is told it can neither be resized nor maximised.
    assert session.execute_script("return [window.innerWidth, window.innerHeight]") == [420, 715]
    hints = xprop("WM_NORMAL_HINTS")
    assert "minimum size: 420 by 715" in hints and "maximum size: 420 by 715" in hints, hints
    motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (\S+), (\S+),", xprop("_MOTIF_WM_HINTS"))
    assert motif, "no window-manager functions were set"
    flags, functions = (int(value, 0) for value in motif.groups())
    # The functions are given (flag 1); "all" (1) with "maximise" (16) set means all but maximise.
    assert flags & 1 and functions & 1 and functions & 16
    # The credits fit between the hero and the footer, which stay in the window.
    assert session.execute_script("""
        const foot = document.querySelector('.foot').getBoundingClientRect();
        const hero = document.querySelector('.hero').getBoundingClientRect();
        return hero.top === 0 && Math.round(foot.bottom) === window.innerHeight;""")
    screenshot(session, "about.png")

    # Asking again raises the open window: still one About window, the page as it was.
    session.execute_script("window.keptMark = 'still here'")
    session.switch_to.window(main)
    assert invoke(session, "about_open") == {"ok": True, "value": None}
    assert len(session.window_handles) == 2
    session.switch_to.window(about)
    assert session.execute_script("return window.keptMark") == "still here"

    # Escape closes it for good; opening again loads the page afresh.
    body = session.find_element(By.TAG_NAME, "body")
    # The window may be gone before the driver has finished reporting the key press.
    with contextlib.suppress(NoSuchWindowException):
        body.send_keys(Keys.ESCAPE)
    wait_closed(session, about)
    about = open_from_settings(session, main)
    assert session.execute_script("return window.keptMark") is None
    assert line(session, "version") == "Version 0.1.5, released September 29, 2026"

    # Its own close request (what WebDriver's close sends) ends it as well.
    session.close()
    wait_closed(session, about)
    session.switch_to.window(main)
    assert invoke(session, "about_close") == {"ok": True, "value": None}
    assert invoke(session, "open_app_windows") == {"ok": True, "value": []}
    assert all(alive(pid) for pid in session.program_pids)
    end_program(session)


def test_links_open_only_the_eight_addresses_through_the_launcher(launch, installed, home, desktop):
    env, record = desktop
    session, main = start(launch, installed, home, env)
    open_from_settings(session, main)
    links = invoke(session, "about_info")["value"]["links"]
    assert len(links) == 8
    carried = session.execute_script(
        "return [...document.querySelectorAll('[data-open]')].map((e) => e.getAttribute('data-open'))")
    assert carried == links

    for button in session.find_elements(By.CSS_SELECTOR, "[data-open]"):
        button.click()
    wait_for(lambda: len(opened(record)) == 8, what="eight addresses at the handler")
    assert sorted(opened(record)) == sorted(as_opened(url) for url in links)
    assert answer(session) == ["answer", ""], "an address that opened said something"

    # An address the launcher did not list is refused on the page, without asking the launcher.
    forged = links[0] + ".evil.example"
    session.execute_script("""
        window.sent = [];
        const real = window.quibBridge;
        window.quibBridge = { invoke(name, args) { window.sent.push(name); return real.invoke(name, args); } };
        document.querySelector('[data-open]').setAttribute('data-open', arguments[0]);""", forged)
    session.find_element(By.CSS_SELECTOR, "[data-open]").click()
    assert answer(session) == ["answer bad", f"The launcher does not open {forged}."]
    assert session.execute_script("return window.sent") == []

    # The same or subtler forgeries sent from the page anyway are refused by the launcher itself.
    for url in (forged, links[6] + "/blob/main/LICENSE/../../../evil", links[1] + "@evil.example",
                links[6] + "/", "javascript:alert(1)"):
        assert invoke(session, "open_external", {"url": url}) == {
            "ok": False, "error": f"The launcher does not open {url}."}, url
    assert len(opened(record)) == 8
    end_program(session)


def test_the_footer_shows_the_log_and_asks_for_updates(launch, installed, home, desktop, update_feed):
    env, record = desktop
    session, main = start(launch, installed, home, env)
    # The update check at start asks the harness's feed, which offers nothing newer: nothing is written
    # down, so there is no log.
    wait_for(update_feed.feed_requests, what="the update check at start")
    open_from_settings(session, main)
    show_log = session.find_element(By.ID, "show-log")
    show_log.click()
    wait_for(lambda: answer(session)[1], what="the log's answer")
    assert answer(session) == ["answer bad", "The launcher has not had to write anything down yet, so there is no log."]

    settings = home / ".kemroapps"
    settings.mkdir(exist_ok=True)
    (settings / "launcher.log").write_text("update check failed: no feed\n")
    show_log.click()
    wait_for(lambda: answer(session)[0] == "answer good", what="the log to show")
    assert answer(session)[1] == "The log is showing in your file manager."
    wait_for(lambda: opened(record), what="the folder at the handler")
    # The handler is given the folder, as a path or as its file address.
    assert opened(record) in ([str(settings)], [settings.as_uri()])

    # The launcher's own check, against the harness's feed: nothing newer.
    check = session.find_element(By.ID, "check-updates")
    check.click()
    wait_for(lambda: answer(session)[0] != "answer", what="the check's answer")
    assert answer(session) == ["answer good", "You are on the newest version."]
    assert check.is_enabled()

    # With a check held open: one check for two presses, the button off while it runs.
    session.execute_script("""
        window.looks = [];
        const real = window.quibBridge;
        window.quibBridge = { invoke(name, args) {
          if (name !== 'update_look') return real.invoke(name, args);
          return new Promise((resolve, reject) => window.looks.push({ resolve, reject }));
        } };""")
    check.click()
    session.execute_script("document.getElementById('check-updates').click()")   # a second press at once
    assert answer(session) == ["answer", "Asking the quib."]
    assert not check.is_enabled()
    assert session.execute_script("return window.looks.length") == 1
    session.execute_script("window.looks[0].resolve({version: '0.2.0', notes: null, date: null})")
    wait_for(lambda: check.is_enabled(), what="the check to end")
    assert answer(session) == [
        "answer good", "Kemro App Quib 0.2.0 is ready. The quib window has the button that installs it."]

    for outcome, expected in (("resolve(null)", ["answer good", "You are on the newest version."]),
                              ("reject('The quib could not be reached.')", ["answer bad", "The quib could not be reached."]),
                              ("reject(null)", ["answer bad", "Something went wrong and nothing said what."]),
                              ("resolve({})", ["answer good",
                                               "Kemro App Quib is ready. The quib window has the button that installs it."])):
        check.click()
        session.execute_script(f"window.looks[window.looks.length - 1].{outcome}")
        wait_for(lambda: check.is_enabled(), what="the check to end")
        assert answer(session) == expected, outcome
    assert session.execute_script("return window.looks.length") == 5
    end_program(session)


# The page's own colours: the "Check for updates" button's hay and the window's night.
HAY = (242, 196, 98)


def screen_pixels(x, y, width, height):
    """The pixels of that part of the screen as it shows, read off the root window (what is on the
    display, not what one window holds), row by row as (r, g, b)."""
    script = ("import sys, gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; "
              "x, y, w, h = map(int, sys.argv[1:]); "
              "p = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h); "
              "sys.stdout.write(f'{p.get_n_channels()} {p.get_rowstride()}\\n'); sys.stdout.flush(); "
              "sys.stdout.buffer.write(p.get_pixels())")
    done = subprocess.run(["/usr/bin/python3", "-c", script, str(x), str(y), str(width), str(height)],
                          capture_output=True, check=True, timeout=30)
    head, data = done.stdout.split(b"\n", 1)
    channels, stride = map(int, head.split())
    return [[tuple(data[row * stride + col * channels:row * stride + col * channels + 3]) for col in range(width)]
            for row in range(height)]


def near(pixel, colour, by=40):
    return all(abs(a - b) <= by for a, b in zip(pixel, colour))


def test_the_about_window_is_drawn_on_screen_as_users_run_it(start_plain, private_bus, installed, home):
    # Without automation, as users run it: our pages draw without WebKit's compositor, and nothing but
    # the screen tells whether the window shows its page. No window manager here, so the window is
    # where the launcher put it. Its footer, the last 90 pixels, holds the hay button: a window left
    # black, or see-through to the main window under it, has none of it there.
    watcher = start_watcher(private_bus)
    try:
        process = start_plain(installed, env={"DBUS_SESSION_BUS_ADDRESS": private_bus,
                                               "QUIB_LAUNCHER_HOME": str(home)})
        tray = Tray(private_bus).wait_for_item()
        tray.click("About Kemro App Quib")
        x, y, width, height = wait_for(lambda: on_screen(TITLE), what="the About window on screen")
        assert (width, height) == (420, 715)

        def footer_drawn():
            footer = screen_pixels(x, y + height - 90, width, 90)
            return sum(near(pixel, HAY) for row in footer for pixel in row) > 2000

        wait_for(footer_drawn, what="the About page on screen")
        assert on_screen(TITLE) == (x, y, width, height)
        page = screen_pixels(x, y, width, height)
        # The page's night all over the window, its facts in light text on it.
        dark = sum(max(pixel) < 60 and pixel != (0, 0, 0) for row in page for pixel in row)
        light = sum(min(pixel) > 200 for row in page for pixel in row)
        assert dark > width * height // 2 and light > 1000, (dark, light)
        assert process.poll() is None
    finally:
        end_process(watcher)
