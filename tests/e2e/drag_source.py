"""A small X drag source: a window at the top left of the screen that drags
the files named on the command line as text/uri-list, as a file browser does.

Run with Debian's python3 (python3-gi, GTK 3); prints "ready" once mapped.
"""

import sys
from pathlib import Path

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

URIS = [Path(p).resolve().as_uri() for p in sys.argv[1:]]


def on_get(_widget, _context, data, _info, _time):
    data.set_uris(URIS)


def on_mapped(*_):
    # Let the window reach the server before the test moves the mouse.
    GLib.timeout_add(100, lambda: print("ready", flush=True) and False)


window = Gtk.Window(title="drag source")
window.set_default_size(200, 200)
window.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", on_get)
window.add(box)
window.connect("map-event", on_mapped)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
