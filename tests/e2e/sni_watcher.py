#!/usr/bin/python3
"""A StatusNotifierWatcher of our own for the tray tests, which is its own
StatusNotifierHost too. It owns org.kde.StatusNotifierWatcher on the session
bus and prints one line for each thing that happens:

    ready
    registered <service> <sender>
    unregistered <service>

The test then talks to a registered item directly over the bus.
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = f"""<node>
  <interface name="{NAME}">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""


def say(*words):
    print(*words, flush=True)


class Watcher:
    def __init__(self, bus):
        self.bus = bus
        self.items = {}  # service -> name watch id

    def method(self, conn, sender, path, iface, method, params, call):
        if method == "RegisterStatusNotifierHost":
            return call.return_value(None)
        service = params.unpack()[0]
        # An item may name itself by object path on its sender's connection.
        name = sender if service.startswith("/") else service
        if not Gio.dbus_is_name(name):
            return call.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs", f"not a bus name: {service}")
        call.return_value(None)
        if service in self.items:
            return
        self.items[service] = Gio.bus_watch_name_on_connection(
            self.bus, name, Gio.BusNameWatcherFlags.NONE, None,
            lambda _c, _n, s=service: self.vanished(s))
        say("registered", service, sender)
        self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))

    def vanished(self, service):
        Gio.bus_unwatch_name(self.items.pop(service))
        say("unregistered", service)
        self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (service,)))

    def emit(self, signal, args):
        self.bus.emit_signal(None, PATH, NAME, signal, args)

    def prop(self, conn, sender, path, iface, name):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", list(self.items)),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }.get(name)


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    watcher = Watcher(bus)
    iface = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object(PATH, iface, watcher.method, watcher.prop, None)

    def lost(*_):
        say("lost", NAME)
        loop.quit()
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *_: say("ready"), lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
