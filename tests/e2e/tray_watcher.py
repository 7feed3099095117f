"""A StatusNotifierWatcher of the test's own: it takes the watcher's name on the session bus it is
given (DBUS_SESSION_BUS_ADDRESS), says it has a host, and keeps the items that register with it, as
a desktop's panel would. It prints "ready" once it owns the name and then one line per registered
item ("registered BUS_NAME OBJECT_PATH"). Runs until it is ended.

With an argument N, it is a slow watcher: it takes the name first and answers on it only N seconds
later (printing "answering" then), as a desktop's watcher may while it starts."""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
INTERFACE = f"""
<node>
  <interface name="{NAME}">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []


def method_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = parameters.unpack()
        # Items name either their object path (on the caller's own connection) or a bus name.
        if service.startswith("/"):
            item = f"{sender}{service}"
            bus_name, object_path = sender, service
        else:
            item = f"{service}/StatusNotifierItem"
            bus_name, object_path = service, "/StatusNotifierItem"
        if item not in items:
            items.append(item)
        invocation.return_value(None)
        connection.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
        print(f"registered {bus_name} {object_path}", flush=True)
    elif method == "RegisterStatusNotifierHost":
        invocation.return_value(None)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def get_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def main():
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]

    answer_after = float(sys.argv[1]) if len(sys.argv) > 1 else 0

    def answer(connection):
        connection.register_object(PATH, info, method_call, get_property, None)
        if answer_after:
            print("answering", flush=True)
        return False

    def bus_acquired(connection, name):
        if not answer_after:
            answer(connection)

    def name_acquired(connection, name):
        print("ready", flush=True)
        if answer_after:
            GLib.timeout_add(int(answer_after * 1000), answer, connection)

    def name_lost(connection, name):
        print("lost the name", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, bus_acquired, name_acquired, name_lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
