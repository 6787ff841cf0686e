#!/usr/bin/python3
"""A GeoClue 2 service of our own for the location tests: the manager, one
client per CreateClient and a fixed location. It owns org.freedesktop.GeoClue2
on the bus it is given (the test points the program's system bus at it) and
prints one line for each thing that happens:

    ready
    client <path>
    set <property> <value>
    start
    stop
    deleted <path>

    geoclue_service.py fix LAT LON ACCURACY   # a location once started
    geoclue_service.py silent                 # started, but never a location
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.GeoClue2"
MANAGER_PATH = "/org/freedesktop/GeoClue2/Manager"
LOCATION_PATH = "/org/freedesktop/GeoClue2/Location/1"
XML = """<node>
  <interface name="org.freedesktop.GeoClue2.Manager">
    <method name="GetClient"><arg name="client" type="o" direction="out"/></method>
    <method name="CreateClient"><arg name="client" type="o" direction="out"/></method>
    <method name="DeleteClient"><arg name="client" type="o" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Client">
    <method name="Start"/>
    <method name="Stop"/>
    <property name="Location" type="o" access="read"/>
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="RequestedAccuracyLevel" type="u" access="readwrite"/>
    <property name="Active" type="b" access="read"/>
    <signal name="LocationUpdated"><arg name="old" type="o"/><arg name="new" type="o"/></signal>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Location">
    <property name="Latitude" type="d" access="read"/>
    <property name="Longitude" type="d" access="read"/>
    <property name="Accuracy" type="d" access="read"/>
    <property name="Altitude" type="d" access="read"/>
    <property name="Speed" type="d" access="read"/>
    <property name="Heading" type="d" access="read"/>
    <property name="Description" type="s" access="read"/>
    <property name="Timestamp" type="(tt)" access="read"/>
  </interface>
</node>"""


def say(*words):
    print(*words, flush=True)


def main():
    mode = sys.argv[1]
    fix = [float(x) for x in sys.argv[2:5]] if mode == "fix" else None
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    manager_if, client_if, location_if = node.interfaces
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    clients = {}  # path -> (registration id, properties)
    count = [0]

    def client_method(conn, sender, path, iface, method, params, call):
        if method == "Start":
            say("start")
            call.return_value(None)
            if fix:
                props = clients[path][1]
                props["Location"] = LOCATION_PATH
                conn.emit_signal(None, path, iface, "LocationUpdated",
                                 GLib.Variant("(oo)", ("/", LOCATION_PATH)))
        else:
            say("stop")
            call.return_value(None)

    def client_get(conn, sender, path, iface, name):
        value = clients[path][1][name]
        kinds = {"Location": "o", "DesktopId": "s", "RequestedAccuracyLevel": "u", "Active": "b"}
        return GLib.Variant(kinds[name], value)

    def client_set(conn, sender, path, iface, name, value):
        clients[path][1][name] = value.unpack()
        say("set", name, value.unpack())
        return True

    def manager_method(conn, sender, path, iface, method, params, call):
        if method in ("CreateClient", "GetClient"):
            count[0] += 1
            cpath = f"/org/freedesktop/GeoClue2/Client/{count[0]}"
            reg = conn.register_object(cpath, client_if, client_method, client_get, client_set)
            clients[cpath] = (reg, {"Location": "/", "DesktopId": "", "RequestedAccuracyLevel": 0,
                                    "Active": False})
            say("client", cpath)
            call.return_value(GLib.Variant("(o)", (cpath,)))
        else:
            (cpath,) = params.unpack()
            if cpath in clients:
                conn.unregister_object(clients.pop(cpath)[0])
            say("deleted", cpath)
            call.return_value(None)

    def location_get(conn, sender, path, iface, name):
        lat, lon, acc = fix
        values = {"Latitude": GLib.Variant("d", lat), "Longitude": GLib.Variant("d", lon),
                  "Accuracy": GLib.Variant("d", acc), "Altitude": GLib.Variant("d", -1.7976931348623157e308),
                  "Speed": GLib.Variant("d", -1.0), "Heading": GLib.Variant("d", -1.0),
                  "Description": GLib.Variant("s", "test"),
                  "Timestamp": GLib.Variant("(tt)", (1700000000, 0))}
        return values[name]

    bus.register_object(MANAGER_PATH, manager_if, manager_method, None, None)
    if fix:
        bus.register_object(LOCATION_PATH, location_if, None, location_get, None)

    def lost(*_):
        say("lost")
        loop.quit()
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *_: say("ready"), lost)
    loop.run()


if __name__ == "__main__":
    main()
