"""The main window shows its page's background from its first frame: no light window before the dark
page. The launcher is started as users start it (no automation), and what the display shows is read
off the screen from the moment the window is shown until its page has been drawn."""

import json
import subprocess

import pytest

from quib_e2e import LAUNCHER, REPO, RUNTIME, end_process
# The program laid out with its engine, and a home, as the main page's tests make them.
from test_main_page import home, package  # noqa: F401

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} or {RUNTIME} is not built")


def test_the_main_window_shows_the_pages_background_from_its_first_frame(start_plain, private_bus, package, home):
    watcher = subprocess.Popen(["/usr/bin/python3", str(REPO / "tests" / "e2e" / "window_frames.py"), "Kemro App Quib", "90"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        launcher = start_plain(package, env={"DBUS_SESSION_BUS_ADDRESS": private_bus, "QUIB_LAUNCHER_HOME": str(home)})
        out, err = watcher.communicate(timeout=150)
    finally:
        end_process(watcher)
    assert watcher.returncode == 0, err
    frames = [json.loads(line) for line in out.splitlines()]
    assert launcher.poll() is None, "the launcher ended"
    drawn = [frame for frame in frames if frame["hay"]]
    assert drawn, "the page was never drawn"
    # What the left edge of the drawn page shows: its background, and the line under its header.
    page = {tuple(colour) for colour, _ in frames[-1]["strip"]}
    background = tuple(max(frames[-1]["strip"], key=lambda seen: seen[1])[0])
    assert max(background) < 40, f"the page was meant to be dark, and shows {background}"
    # Every look before, from the very first, showed nothing there that the drawn page does not.
    other = [(frame["at"], [colour for colour, _ in frame["strip"] if tuple(colour) not in page]) for frame in frames]
    other = [(at, colours) for at, colours in other if colours]
    assert not other, f"before its page the window showed {other[:5]} (the page: {sorted(page)})"
    assert len(frames) > 5, "too few looks at the window to say anything"
