"""The tray icon and its menu on a real desktop: as a StatusNotifierItem seen
by a watcher of our own (sni_watcher.py), and as an XEmbed icon docked by a
tray manager of our own (xembed_tray.c) when no watcher is on the bus."""

import re
import subprocess
import threading
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from world import HERE, TAVELO_E2E_BIN, WorldCase, end_process, program, wait_for  # noqa: E402

XEMBED_TRAY = program("TAVELO_XEMBED_TRAY", "tests/tavelo_xembed_tray")
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
TOOLTIP = "تافيلو"
ENTRIES = [("toggle", "إظهار / إخفاء"), ("quit", "خروج")]
# A window over the whole screen, above the program's and with the focus.
COVER = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
w = Gtk.Window(title="cover")
w.set_default_size(1280, 1024)
w.set_keep_above(True)
w.show_all()
w.present()
Gtk.main()
"""


class Helper:
    """A helper program of the test world, with its stdout read line by line."""

    def __init__(self, world, argv):
        self.proc = subprocess.Popen(argv, env=world.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.DEVNULL, text=True, start_new_session=True)
        self.lines = []
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.lines.append(line.strip())
                self._cond.notify_all()

    def wait_line(self, pattern, since=0, timeout=20.0):
        """The first line from number `since` on that matches; its match."""
        def found():
            for line in self.lines[since:]:
                m = re.fullmatch(pattern, line)
                if m:
                    return m
            return None
        with self._cond:
            if not self._cond.wait_for(found, timeout):
                raise TimeoutError(f"no line {pattern!r} within {timeout:g} s; got {self.lines}")
            return found()

    def stop(self):
        end_process(self.proc)
        self.proc.stdout.close()


class Bus:
    """The test's own connection to the world's session bus."""

    def __init__(self, world):
        self.conn = Gio.DBusConnection.new_for_address_sync(
            world.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def call(self, dest, path, iface, method, signature="", args=()):
        params = GLib.Variant(f"({signature})", args) if signature else None
        reply = self.conn.call_sync(dest, path, iface, method, params, None,
                                    Gio.DBusCallFlags.NO_AUTO_START, 10000, None)
        return reply.unpack() if reply else None

    def prop(self, dest, path, iface, name):
        return self.call(dest, path, "org.freedesktop.DBus.Properties", "Get", "ss", (iface, name))[0]

    def pid_of(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", "s", (name,))[0]


class TrayCase(WorldCase):
    """Window checks shared by the two sides of the tray."""

    def start(self):
        self.host = self.world.start_host(TAVELO_E2E_BIN)
        self.addCleanup(self.world.stop_hosts)
        self.window = self.world.wait_window(pid=self.host.pid)
        self.wait_shown()

    def settle(self):
        """Before checking that something did not happen: gives the program
        the time to handle what came in, then a call through its main loop."""
        time.sleep(0.5)
        Bus(self.world).prop(f"{ITEM}-{self.host.pid}-1", "/StatusNotifierItem", ITEM, "Status")

    def state(self):
        w = self.world
        info = w.run(["xwininfo", "-id", str(self.window)])
        net = w.prop(self.window, "_NET_WM_STATE") or ""
        active = w.xprop("-root", "_NET_ACTIVE_WINDOW")
        m = re.search(r"window id # (0x[0-9a-f]+)", active)
        return {"mapped": "IsViewable" in info, "minimised": "_NET_WM_STATE_HIDDEN" in net,
                "active": bool(m) and int(m.group(1), 16) == self.window}

    def wait_state(self, what, want):
        last = {}

        def probe():
            last.update(self.state())
            return all(last[k] == v for k, v in want.items())
        try:
            wait_for(what, probe, timeout=10)
        except TimeoutError:
            self.fail(f"the window is not {what}: {last}")

    def wait_shown(self):
        self.wait_state("shown, restored and focused", {"mapped": True, "minimised": False, "active": True})

    def wait_hidden(self):
        self.wait_state("hidden", {"mapped": False, "minimised": False})

    def minimise(self):
        self.world.xdotool("windowminimize", self.window)
        self.wait_state("minimised", {"mapped": False, "minimised": True})

    def popup_menus(self):
        """The mapped pop-up menu windows on the screen."""
        w = self.world
        ids = re.findall(r"^\s+(0x[0-9a-f]+)", w.run(["xwininfo", "-root", "-children"]), re.M)
        found = []
        for wid in ids:
            kind = w.xprop("-id", wid, "_NET_WM_WINDOW_TYPE")
            if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in kind and "IsViewable" in w.run(["xwininfo", "-id", wid]):
                found.append(int(wid, 16))
        return found

    def window_icon(self):
        """The window's _NET_WM_ICON: (width, height, ARGB values)."""
        out = self.world.xprop("-id", str(self.window), "-notype", "-f", "_NET_WM_ICON", "32c", " $0+",
                               "_NET_WM_ICON")
        values = [int(v) for v in out.split(None, 1)[1].split(",")]
        width, height = values[:2]
        return width, height, values[2:2 + width * height]


class SniTrayTest(TrayCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.watcher = Helper(cls.world, ["/usr/bin/python3", str(HERE / "sni_watcher.py")])
        cls.addClassCleanup(cls.watcher.stop)
        cls.watcher.wait_line("ready")
        cls.bus = Bus(cls.world)

    def setUp(self):
        since = len(self.watcher.lines)
        self.start()
        self.name = f"{ITEM}-{self.host.pid}-1"
        self.watcher.wait_line(rf"registered {re.escape(self.name)} \S+", since)

    def item(self, method, signature="", args=()):
        return self.bus.call(self.name, "/StatusNotifierItem", ITEM, method, signature, args)

    def menu(self, method, signature="", args=()):
        return self.bus.call(self.name, self.menu_path(), MENU, method, signature, args)

    def menu_path(self):
        return self.bus.prop(self.name, "/StatusNotifierItem", ITEM, "Menu")

    def event(self, entry_id, kind="clicked"):
        self.menu("Event", "isvu", (entry_id, kind, GLib.Variant("s", ""), 0))

    def test_registers_under_its_own_name(self):
        self.assertEqual(self.bus.pid_of(self.name), self.host.pid)
        watched = self.bus.prop("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
        self.assertIn(self.name, watched)

    def test_activate_hides_and_shows_the_window(self):
        self.item("Activate", "ii", (10, 10))
        self.wait_hidden()
        self.item("Activate", "ii", (10, 10))
        self.wait_shown()

    def test_a_minimised_window_is_shown_restored_and_focused(self):
        self.minimise()
        self.item("Activate", "ii", (10, 10))
        self.wait_shown()

    def test_a_covered_window_is_hidden_not_raised(self):
        w = self.world
        cover = subprocess.Popen(["/usr/bin/python3", "-c", COVER], env=w.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(end_process, cover)
        wait_for("the cover window", lambda: w.run(["xdotool", "search", "--onlyvisible", "--name", "^cover$"],
                                                   check=False).split())
        self.wait_state("covered", {"mapped": True, "active": False})
        self.item("Activate", "ii", (10, 10))
        self.wait_hidden()

    def test_menu_has_the_two_entries(self):
        revision, (root, props, children) = self.menu("GetLayout", "iias", (0, -1, []))
        self.assertEqual(root, 0)
        self.assertEqual(props.get("children-display"), "submenu")
        entries = [(entry.get("label"), entry.get("enabled", True), entry.get("visible", True),
                    entry.get("type", "standard"), grandchildren) for _, entry, grandchildren in children]
        self.assertEqual(entries, [(label, True, True, "standard", []) for _, label in ENTRIES])
        # Each entry's own id reads back the same.
        for child, (_, label) in zip(children, ENTRIES):
            self.assertEqual(self.menu("GetProperty", "is", (child[0], "label"))[0], label)
        self.assertEqual(self.bus.prop(self.name, self.menu_path(), MENU, "Version"), 3)

    def test_item_properties(self):
        prop = lambda name: self.bus.prop(self.name, "/StatusNotifierItem", ITEM, name)  # noqa: E731
        _icon, _pixmaps, title, _text = prop("ToolTip")
        self.assertEqual(title, TOOLTIP)
        self.assertFalse(prop("ItemIsMenu"), "a left click is the program's, not the menu's")
        self.assertEqual(prop("Status"), "Active")

        # The picture is the window's icon, pixel for pixel, as ARGB32 in
        # network byte order.
        pixmaps = prop("IconPixmap")
        self.assertEqual(len(pixmaps), 1)
        width, height, data = pixmaps[0]
        icon_w, icon_h, argb = self.window_icon()
        self.assertEqual((width, height), (icon_w, icon_h))
        self.assertEqual(len(data), width * height * 4)
        got = [int.from_bytes(bytes(data[i:i + 4]), "big") for i in range(0, len(data), 4)]
        self.assertEqual(got, argb)

    def test_toggle_entry_toggles(self):
        ids = [child[0] for child in self.menu("GetLayout", "iias", (0, 1, ["label"]))[1][2]]
        self.event(ids[0])
        self.wait_hidden()
        self.event(ids[0])
        self.wait_shown()
        # Hovering or opening is no choice.
        for kind in ("hovered", "opened", "closed"):
            self.event(ids[0], kind)
        self.event(0, "clicked")
        self.settle()
        self.assertTrue(self.state()["mapped"])

    def test_unknown_entry_is_refused(self):
        with self.assertRaises(GLib.Error):
            self.event(99)
        self.settle()
        self.assertTrue(self.state()["mapped"])

    def test_quit_entry_ends_the_program_with_0_also_while_hidden(self):
        ids = [child[0] for child in self.menu("GetLayout", "iias", (0, 1, []))[1][2]]
        self.event(ids[0])
        self.wait_hidden()
        self.event(ids[1])
        self.assertEqual(self.host.wait(20), 0)
        self.watcher.wait_line(rf"unregistered {re.escape(self.name)}")

    def test_secondary_activate_does_nothing_and_context_menu_opens_the_menu(self):
        self.item("SecondaryActivate", "ii", (10, 10))
        self.item("Scroll", "is", (1, "vertical"))
        self.item("ContextMenu", "ii", (200, 150))
        menus = wait_for("the menu", self.popup_menus, timeout=10)
        x, y, _, _ = self.world.geometry(menus[0])
        self.assertEqual((x, y), (200, 150))
        self.settle()
        self.assertTrue(self.state()["mapped"])
        self.world.xdotool("key", "Escape")
        wait_for("the menu to close", lambda: not self.popup_menus(), timeout=10)
        self.assertTrue(self.state()["mapped"])


class XembedTrayTest(TrayCase):
    """No watcher on the bus: the icon docks into the tray manager."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tray = Helper(cls.world, [XEMBED_TRAY])
        cls.addClassCleanup(cls.tray.stop)
        cls.tray.wait_line(r"ready 0x[0-9a-f]+")

    def setUp(self):
        since = len(self.tray.lines)
        self.start()
        self.icon = int(self.tray.wait_line(r"docked (0x[0-9a-f]+)", since).group(1), 16)
        # The icon's window is up once it has a size on screen.
        wait_for("the icon on screen", lambda: "IsViewable" in self.world.run(["xwininfo", "-id", str(self.icon)]))

    def point_at_icon(self):
        self.world.xdotool("mousemove", "--window", self.icon, 8, 8)

    def test_left_click_toggles_on_release(self):
        w = self.world
        self.point_at_icon()
        w.xdotool("mousedown", 1)
        # Holding the button down does nothing yet.
        self.settle()
        self.assertTrue(self.state()["mapped"])
        w.xdotool("mouseup", 1)
        self.wait_hidden()
        w.xdotool("click", 1)
        self.wait_shown()

    def test_a_minimised_window_is_shown_restored_and_focused(self):
        self.minimise()
        self.point_at_icon()
        self.world.xdotool("click", 1)
        self.wait_shown()

    def test_right_click_opens_the_menu_on_release_and_its_first_entry_toggles(self):
        w = self.world
        self.point_at_icon()
        w.xdotool("mousedown", 3)
        self.settle()
        self.assertEqual(self.popup_menus(), [], "the menu waits for the release")
        w.xdotool("mouseup", 3)
        menus = wait_for("the menu", self.popup_menus, timeout=10)
        self.settle()
        self.assertTrue(self.state()["mapped"], "a right click does not toggle")
        x, y, width, height = w.geometry(menus[0])
        # Two entries, one above the other: the top quarter is "toggle".
        w.xdotool("mousemove", x + width // 2, y + height // 4)
        w.xdotool("click", 1)
        self.wait_hidden()
        wait_for("the menu to close", lambda: not self.popup_menus(), timeout=10)

    def test_a_watcher_that_comes_later_takes_over_and_hands_back(self):
        since = len(self.tray.lines)
        watcher = Helper(self.world, ["/usr/bin/python3", str(HERE / "sni_watcher.py")])
        self.addCleanup(watcher.stop)
        name = f"{ITEM}-{self.host.pid}-1"
        watcher.wait_line(rf"registered {re.escape(name)} \S+")
        # One icon at a time: the docked one goes.
        self.tray.wait_line("undocked", since)
        Bus(self.world).call(name, "/StatusNotifierItem", ITEM, "Activate", "ii", (0, 0))
        self.wait_hidden()

        since = len(self.tray.lines)
        watcher.stop()
        self.tray.wait_line(r"docked 0x[0-9a-f]+", since)


class SilentWatcherTrayTest(TrayCase):
    """A watcher on the bus that never answers: the icon docks into the tray
    manager all the same, and the program still ends at once."""

    def test_the_icon_docks_and_works(self):
        w = self.world
        tray = Helper(w, [XEMBED_TRAY])
        self.addCleanup(tray.stop)
        tray.wait_line(r"ready 0x[0-9a-f]+")
        silent = Helper(w, ["/usr/bin/python3", str(HERE / "silent_names.py"), "org.kde.StatusNotifierWatcher"])
        self.addCleanup(silent.stop)
        wait_for("the silent watcher on the bus", lambda: w.bus_has("org.kde.StatusNotifierWatcher"))
        self.start()
        icon = int(tray.wait_line(r"docked (0x[0-9a-f]+)").group(1), 16)
        wait_for("the icon on screen", lambda: "IsViewable" in w.run(["xwininfo", "-id", str(icon)]))
        w.xdotool("mousemove", "--window", icon, 8, 8)
        w.xdotool("click", 1)
        self.wait_hidden()
        w.xdotool("click", 1)
        self.wait_shown()
        w.close_window(self.window)
        self.assertEqual(self.host.wait(15), 0, self.host.stderr_text())


if __name__ == "__main__":
    unittest.main()
