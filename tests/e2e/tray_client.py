"""The desktop's side of the tray, for the tests: a watcher of our own on the test's session bus
(tray_watcher.py) and a client that reads the registered icon's properties and its menu over
com.canonical.dbusmenu (GetLayout) and clicks items (Event), as a panel does."""

import contextlib
import os
import pathlib
import subprocess

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from quib_e2e import end_process, wait_for  # noqa: E402

WATCHER = pathlib.Path(__file__).with_name("tray_watcher.py")
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def start_watcher(address, answer_after=None):
    """Our watcher on the bus at `address`, once it owns the watcher's name; with `answer_after`
    (seconds), one that answers on that name only that long after taking it."""
    extra = [str(answer_after)] if answer_after else []
    process = subprocess.Popen(["/usr/bin/python3", str(WATCHER), *extra],
                               env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address), stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline().strip()
    if line != "ready":
        end_process(process)
        raise RuntimeError(f"the tray watcher did not start: {line!r}")
    return process


def wait_until_shown(address, timeout=30):
    """The launcher's tray icon on the bus at `address`, once our watcher has taken it and the launcher
    knows: its menu has answered since, and the launcher answers on its main loop, where the watcher's
    answer to the registration reached it first. Closing the main window then hides it."""
    tray = Tray(address).wait_for_item(timeout)
    tray.raw_layout()
    return tray


class Tray:
    """The tray icon the launcher registered with our watcher."""

    def __init__(self, address):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def _call(self, name, path, interface, method, args, reply, timeout=5000):
        return self.bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, timeout, None).unpack()

    def registered(self):
        """(bus name, object path) of each registered item."""
        (items,) = self._call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                              "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")),
                              "(v)")
        found = []
        for item in items:
            slash = item.index("/")
            found.append((item[:slash], item[slash:]))
        return found

    def wait_for_item(self, timeout=30):
        try:
            items = wait_for(self.registered, timeout=timeout, what="the launcher's tray icon to register")
        except AssertionError as error:
            raise AssertionError(f"{error}; {self.exported_items()}") from None
        assert len(items) == 1, items
        self.name, self.path = items[0]
        return self

    def wait_for_item_of(self, pid, timeout=30):
        """The item that process `pid` registered, once it has (a watcher keeps the items of processes
        that have ended, as after a launcher's restart)."""
        def owned():
            for name, path in self.registered():
                with contextlib.suppress(GLib.Error):
                    (owner,) = self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")
                    if owner == pid:
                        return name, path
            return None

        self.name, self.path = wait_for(owned, timeout=timeout, what=f"the tray icon of process {pid}")
        return self

    def exported_items(self):
        """Which connections on the bus export an item, whether or not a watcher heard of it: says, when
        an icon never registered, whether the launcher made it and only the registration went missing."""
        (names,) = self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                              None, "(as)")
        found = []
        for name in (n for n in names if n.startswith(":")):
            try:
                (xml,) = self._call(name, "/org/ayatana/NotificationItem", "org.freedesktop.DBus.Introspectable",
                                    "Introspect", None, "(s)", timeout=1000)
            except GLib.Error:
                continue
            nodes = [node.path for node in Gio.DBusNodeInfo.new_for_xml(xml).nodes]
            if nodes:
                found.append(f"{name} exports {nodes}")
        return "items exported but not registered: " + ("; ".join(found) if found else "none")

    def prop(self, name):
        (value,) = self._call(self.name, self.path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", (ITEM, name)), "(v)")
        return value

    def raw_layout(self):
        return self._layout()[1]

    def revision(self):
        """The menu's layout revision: it grows each time the launcher sets a new menu."""
        return self._layout()[0]

    def _layout(self):
        return self._call(self.name, self.prop("Menu"), MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                          "(u(ia{sv}av))")

    def menu(self):
        """The menu as the user sees it: ("item", label, enabled), ("separator",) and
        ("submenu", label, enabled, [items])."""
        return [_entry(child) for child in self.raw_layout()[2] if child[1].get("visible", True)]

    def click(self, *labels):
        """Chooses the item reached by `labels` (a submenu's label first for an app's item). When a
        rebuild replaced the menu between reading it and the click, the click is refused as for an
        item that is gone, and it is made again on the new menu, as the user would."""
        for _ in range(10):
            node = self.raw_layout()
            for label in labels:
                matches = [child for child in node[2] if child[1].get("label") == label]
                assert len(matches) == 1, f"no single item labelled {label!r} in {[c[1].get('label') for c in node[2]]}"
                node = matches[0]
            try:
                self._call(self.name, self.prop("Menu"), MENU, "Event",
                           GLib.Variant("(isvu)", (node[0], "clicked", GLib.Variant("i", 0), 0)), None)
                return
            except GLib.Error as error:
                if "does not refer to a menu item" not in error.message:
                    raise
        raise AssertionError(f"the menu kept changing under the click on {labels}")

    def click_and_wait_for_rebuild(self, *labels):
        """Clicks an app's item, whose action ends with a rebuild of the menu, and waits until the
        rebuilt menu is set. A click that arrives while a menu is being replaced may land on the menu
        going away, as it may for a user; tests click only on a menu that no rebuild is about to
        replace."""
        before = self.revision()
        self.click(*labels)
        wait_for(lambda: self.revision() > before, what=f"the menu rebuilt after {labels}")

    def wait_for_menu(self, predicate, what, timeout=30):
        """Waits until the menu satisfies `predicate`; the menu."""
        seen = []

        def check():
            menu = self.menu()
            seen[:] = [menu]
            return menu if predicate(menu) else None

        try:
            return wait_for(check, timeout=timeout, what=what)
        except AssertionError as error:
            raise AssertionError(f"{error}; the menu was {seen[0] if seen else None}") from None


def _entry(node):
    _id, props, children = node
    if props.get("type") == "separator":
        return ("separator",)
    label, enabled = props.get("label", ""), props.get("enabled", True)
    if props.get("children-display") == "submenu":
        return ("submenu", label, enabled, [_entry(child) for child in children])
    return ("item", label, enabled)


FIXED = [("separator",), ("item", "Show the quib", True), ("item", "About Kemro App Quib", True), ("separator",),
         ("item", "Quit", True)]
NOTHING_RUNNING = [("item", "Nothing is running", False)] + FIXED

