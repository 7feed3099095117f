"""window_frames.py TITLE SECONDS: watches the screen for the window called TITLE and, from the moment
it is shown, writes one JSON line for each look at it: the time since it was first seen, the colours
of a strip down its left edge (with how many pixels had each) and whether its top bar holds any of the
page's hay (the pressed view button, which the main page draws once it is drawn). Ends SECONDS after
the window was first seen, or 2 s after the hay first showed.

Run by Debian's python3, which has GDK; the test reads its output. It reads what the display shows
(off the root window), not what the window holds."""

import json
import sys
import time

import gi

from quib_e2e import on_screen

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

HAY = (242, 196, 98)
STRIP = 8   # pixels of the left edge looked at
BAR = 62    # the main page's header, whose right end holds the view buttons
BUTTONS = 420


def pixels(pixbuf):
    data, stride, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    for row in range(pixbuf.get_height()):
        for col in range(pixbuf.get_width()):
            at = row * stride + col * channels
            yield tuple(data[at:at + 3])


def main():
    title, seconds = sys.argv[1], float(sys.argv[2])
    root = Gdk.get_default_root_window()
    place = None
    while place is None:
        place = on_screen(title)
        if place is None:
            time.sleep(0.002)
    x, y, width, height = place
    first = time.monotonic()
    drawn_at = None
    while True:
        now = time.monotonic() - first
        strip = Gdk.pixbuf_get_from_window(root, x, y, STRIP, height)
        bar = Gdk.pixbuf_get_from_window(root, x + width - BUTTONS, y, BUTTONS, BAR)
        colours = {}
        for pixel in pixels(strip):
            colours[pixel] = colours.get(pixel, 0) + 1
        hay = any(all(abs(a - b) <= 12 for a, b in zip(pixel, HAY)) for pixel in pixels(bar))
        print(json.dumps({"at": round(now, 3), "strip": [[list(c), n] for c, n in colours.items()], "hay": hay}),
              flush=True)
        if hay and drawn_at is None:
            drawn_at = now
        if now > seconds or (drawn_at is not None and now - drawn_at > 2):
            return
        time.sleep(0.01)


if __name__ == "__main__":
    main()
