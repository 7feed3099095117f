"""A catalogue of hundreds of apps on the main page: the grid shows its first tiles before the rest
and still ends up holding every tile once, in catalogue order, as elements Tab and the find bar
reach; an answer that comes while the rest is being added leaves the tiles of that answer and no
other; a redraw of the whole grid in which one app changed touches that one tile. The real launcher
with a bridge of the test's own."""

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from quib_e2e import LAUNCHER, RUNTIME, wait_for
# The page, its fixtures and its helpers are those of the main page's tests.
from test_main_page import (FAKE_BRIDGE, app_ports, fresh_site, home, package, page, row, site,  # noqa: F401
                            tiles)

pytestmark = pytest.mark.skipif(not (LAUNCHER.exists() and RUNTIME.exists()),
                                reason=f"{LAUNCHER} or {RUNTIME} is not built")

APPS = 500


def catalogue(ids, renamed=()):
    rows = [row(app_id) for app_id in ids]
    for entry in rows:
        if entry["id"] in renamed:
            entry["name"] = entry["id"] + " renamed"
    return {"catalog": rows, "installed": []}


def answers(listed):
    """Every read of a refresh answered by the test at once, so that a refresh runs from its click to
    its drawing without waiting for the launcher."""
    return {"quib_list": listed, "quib_status": {"running": []}, "device_current": {"configured": True, "base": None},
            "catalog_marks": {}, "social_counts": {}}


def grid(session):
    return session.execute_script(
        "return Array.from(document.getElementById('catalog').children, (t) => [t.dataset.id, "
        "t.querySelector('.tile-name').textContent]);")


def settled(session, expected, what):
    """Waits until the grid shows `expected` ([id, name] pairs in order), then checks that it still
    does once a few more frames have gone by: nothing left over from an earlier drawing comes after."""
    wait_for(lambda: grid(session) == expected, timeout=60, what=what)
    session.execute_async_script("""
        const done = arguments[arguments.length - 1];
        let frames = 10;
        const tick = () => (--frames > 0 ? requestAnimationFrame(() => setTimeout(tick, 0)) : done());
        tick();""")
    assert grid(session) == expected


def test_every_tile_is_drawn_once_in_catalogue_order_and_reached_by_tab_and_find(page):
    session = page()
    ids = [f"app-{n:03d}" for n in range(APPS)]
    session.execute_script(FAKE_BRIDGE, answers(catalogue(ids)), {})
    settled(session, [[app_id, app_id.upper()] for app_id in ids], "every tile of the large catalogue")

    # Tab goes from the first tile through every other, in catalogue order.
    session.execute_script("""
        window.focused = [];
        document.addEventListener('focusin', (event) => window.focused.push(event.target.dataset.id || null));
        document.querySelector('#catalog .tile').focus();""")
    ActionChains(session).send_keys(Keys.TAB * (APPS - 1)).perform()
    assert session.execute_script("return window.focused") == ids

    # The find bar finds the last tile's words, far below the window.
    assert session.execute_script("window.scrollTo(0, 0); getSelection().removeAllRanges();"
                                  "return window.find('app-499')") is True
    assert session.execute_script("return getSelection().anchorNode.parentElement.closest('.tile').dataset.id") == "app-499"


def test_an_answer_that_comes_while_the_rest_is_added_leaves_its_own_tiles(page):
    session = page()
    first = [f"app-{n:03d}" for n in range(APPS)]
    session.execute_script(FAKE_BRIDGE, answers(catalogue(["a"])), {})
    wait_for(lambda: [t["id"] for t in tiles(session)] == ["a"], what="the small catalogue")

    # The second answer: a fifth of the apps gone, a stretch in the other order, some renamed, one
    # no longer released and new ones, among them one the first answer put far down.
    second = [app_id for n, app_id in enumerate(first) if n % 5 != 2]
    second[10:300] = reversed(second[10:300])
    second[40:40] = ["new-1", "new-2", first[480]]
    del second[second.index(first[480], 43)]
    renamed = set(second[::7])
    listed = catalogue(second, renamed)
    listed["catalog"][60]["release"] = "none"
    expected = [[entry["id"], entry["name"]] for entry in listed["catalog"] if entry["release"] != "none"]

    # The second answer is asked for as soon as the first tiles of the first one are on the page (in
    # a task of its own: the first click is still under way then, and a button takes no click while
    # its last one is); each change of the grid is checked for an app shown twice.
    shown_then = session.execute_async_script("""
        const [first, second] = arguments;
        const done = arguments[arguments.length - 1];
        const grid = document.getElementById('catalog');
        const shown = () => Array.from(grid.children, (t) => t.dataset.id);
        window.twice = [];
        new MutationObserver(() => {
          const ids = shown();
          if (new Set(ids).size !== ids.length) window.twice.push(ids);
        }).observe(grid, { childList: true });
        const watch = new MutationObserver(() => {
          if (shown().length === 0 || shown().includes('a')) return;
          watch.disconnect();
          setTimeout(() => {
            const then = shown();
            window.fakeAnswers.quib_list = second;
            document.getElementById('catalog-retry').click();
            done(then);
          }, 0);
        });
        watch.observe(grid, { childList: true });
        window.fakeAnswers.quib_list = first;
        document.getElementById('catalog-retry').click();""", catalogue(first), listed)
    assert 0 < len(shown_then) < APPS and shown_then == first[:len(shown_then)], shown_then

    settled(session, expected, "the tiles of the second answer")
    assert session.execute_script("return window.twice") == []


def test_a_redraw_of_a_large_grid_in_which_one_app_changed_touches_that_tile_alone(page):
    session = page()
    ids = [f"app-{n:03d}" for n in range(APPS)]
    session.execute_script(FAKE_BRIDGE, answers(catalogue(ids)), {})
    settled(session, [[app_id, app_id.upper()] for app_id in ids], "every tile of the large catalogue")

    # Every tile is marked, one far down keeps the focus, and every change inside the grid is noted
    # with the tile it touched.
    session.execute_script("""
        const grid = document.getElementById('catalog');
        Array.from(grid.children).forEach((t, n) => { t.mark = n; });
        grid.children[450].focus();
        window.touched = new Set();
        new MutationObserver((records) => {
          for (const record of records) {
            const target = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
            window.touched.add(target === grid ? 'the grid itself' : target.closest('.tile').dataset.id);
          }
        }).observe(grid, { childList: true, subtree: true, attributes: true, characterData: true });
        window.fakeAnswers.quib_list.catalog[300].name = 'Changed';
        document.getElementById('catalog-retry').click();""")
    expected = [[app_id, "Changed" if n == 300 else app_id.upper()] for n, app_id in enumerate(ids)]
    settled(session, expected, "the changed tile")
    assert session.execute_script("return Array.from(window.touched)") == ["app-300"]
    assert session.execute_script("""
        const grid = document.getElementById('catalog');
        return Array.from(grid.children).every((t, n) => t.mark === n) && document.activeElement === grid.children[450];""")
