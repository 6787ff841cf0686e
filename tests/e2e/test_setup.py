"""What the program sets up at every start (its notification icon, the desktop
entry that names it as a notification sender, start at login) and the page's
notify command, through the real program and a notification server on the
test bus."""

import json
import os
import struct
import unittest
from pathlib import Path

from gi.repository import Gio, GLib

from world import HERE, TAVELO_E2E_BIN, RestartingCase, wait_for

ID = "com.qorva.notes"
ICON_SOURCE = HERE.parents[1] / "host" / "icons" / "128x128.png"

PAGE_HELPERS = """
window.notify = async function (args) {
  try { return { resolved: await TaveloHost.invoke('notify', args) }; }
  catch (e) { return { rejected: e }; }
};
"""


def png_header(path):
    """(width, height, bit depth, colour type) of a PNG file."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", f"{path} is no PNG"
    return struct.unpack(">IIBB", data[16:26])


def desktop_entry(path):
    """The keys of a desktop entry as a desktop reads them (escapes undone)."""
    kf = GLib.KeyFile()
    kf.load_from_file(str(path), GLib.KeyFileFlags.NONE)
    keys, _ = kf.get_keys("Desktop Entry")
    return {k: kf.get_string("Desktop Entry", k) for k in keys}


class SetupWorld(RestartingCase):
    page_helpers = PAGE_HELPERS

    def setUp(self):
        self.data = self.world.home / ".local/share"
        self.icon = self.data / ID / "toast-icon.png"
        self.app_entry = self.data / "applications" / f"{ID}.desktop"
        self.autostart = self.world.home / ".config/autostart" / f"{ID}.desktop"
        self.program = os.path.realpath(TAVELO_E2E_BIN)


    def notify(self, args):
        return self.world.page.eval(f"return await notify({json.dumps(args)})")

    def visible(self, host):
        return bool(self.world.windows(pid=host.pid))


class ServerWorld(SetupWorld):
    """A world with a notification server whose calls the test reads."""

    def mock(self, method, args=None, reply="()"):
        bus = Gio.DBusConnection.new_for_address_sync(
            self.world.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        try:
            return bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                 "org.freedesktop.DBus.Mock", method, args, GLib.VariantType(reply),
                                 Gio.DBusCallFlags.NONE, 10000, None).unpack()
        finally:
            bus.close_sync(None)

    def notifications(self):
        """The arguments of every Notify call the server got, oldest first."""
        (calls,) = self.mock("GetCalls", reply="(a(tsav))")
        return [list(args) for _, method, args in calls if method == "Notify"]

    def wait_notifications(self, count):
        return wait_for(f"{count} notification(s) at the server",
                        lambda: (lambda n: n if len(n) >= count else None)(self.notifications()))

    def setUp(self):
        super().setUp()
        self.mock("ClearCalls")

    # (title, body as sent, body as a server reading markup must receive it)
    TEXTS = [
        ("Rappel : 3 \"notes\" & <b>plus</b>", "ligne 1\nligne 2 — مرحبا 😀", "ligne 1\nligne 2 — مرحبا 😀"),
        ("", "", ""),
        ("a<b", "Tom & Jerry <b>bold</b> 3 > 2 &amp; <", "Tom &amp; Jerry &lt;b&gt;bold&lt;/b&gt; 3 &gt; 2 &amp;amp; &lt;"),
    ]

    def check_texts(self, markup):
        host = self.start()
        for title, body, _ in self.TEXTS:
            self.assertEqual(self.notify({"title": title, "body": body, "focus": False}), {"resolved": None})
        got = self.wait_notifications(len(self.TEXTS))
        for (title, body, escaped), args in zip(self.TEXTS, got):
            with self.subTest(title=title):
                self.assertEqual(args, ["Tavelio", 0, str(self.icon), title, escaped if markup else body, [],
                                        {"desktop-entry": ID}, -1])
        self.assertTrue(self.visible(host))


class SetupTest(ServerWorld):
    world_options = {"notifications": True}  # the mock's own capabilities include body-markup

    def test_every_start_writes_the_icon_and_both_entries(self):
        host = self.start()
        for run in ("first start", "after they were changed", "when they already hold it"):
            with self.subTest(run):
                self.assertEqual(png_header(self.icon), (128, 128, 8, 6))  # RGBA, 8 bits a channel
                self.assertEqual(self.icon.read_bytes(), ICON_SOURCE.read_bytes())
                self.assertEqual(desktop_entry(self.app_entry), {
                    "Type": "Application", "Name": "Tavelio", "Exec": self.program,
                    "Icon": str(self.icon), "StartupWMClass": ID, "NoDisplay": "true"})
                entry = desktop_entry(self.autostart)
                self.assertEqual(entry["Exec"], self.program)  # no arguments
                self.assertEqual(entry["Type"], "Application")
                self.assertNotIn("Hidden", entry)
                for folder in (self.icon.parent, self.app_entry.parent, self.autostart.parent):
                    self.assertEqual([p.name for p in folder.iterdir() if ".tmp-" in p.name], [])
            self.world.close_window(self.window)
            self.assertEqual(host.wait(15), 0, host.stderr_text())
            if run == "first start":
                # What a user or another program may leave behind between runs.
                self.icon.unlink()
                self.app_entry.write_text("[Desktop Entry]\nName=Old\nExec=/gone\n")
                self.autostart.write_text(self.autostart.read_text() + "Hidden=true\n")
                host = self.start()
            elif run == "after they were changed":
                # Files that hold what they would get are not written again:
                # each stays the same file, untouched.
                files = (self.icon, self.app_entry, self.autostart)
                before = [(f.stat().st_ino, f.stat().st_mtime_ns) for f in files]
                host = self.start()
            else:
                self.assertEqual([(f.stat().st_ino, f.stat().st_mtime_ns) for f in files], before)

    def test_notify_reaches_the_server_as_the_program(self):
        self.check_texts(markup=True)

    def test_argument_errors_show_nothing(self):
        self.start()
        for args in ({"title": None, "body": "b", "focus": False},
                     {"title": "t", "body": "b"},
                     {"title": "t", "body": "b", "focus": None},
                     {"title": "t", "body": 5, "focus": True}):
            with self.subTest(args=args):
                answer = self.notify(args)
                self.assertIn("rejected", answer)
                self.assertIsInstance(answer["rejected"], str)
        # Sent after the refused ones: had any of them gone out, it came first.
        self.assertEqual(self.notify({"title": "marker", "body": "", "focus": False}), {"resolved": None})
        self.assertEqual([n[3] for n in self.wait_notifications(1)], ["marker"])

    def test_focus_brings_a_hidden_window_back(self):
        host = self.start()
        self.world.page.eval("await TaveloHost.window.hide()")
        wait_for("the window hidden", lambda: not self.visible(host))
        self.assertEqual(self.notify({"title": "quiet", "body": "", "focus": False}), {"resolved": None})
        self.wait_notifications(1)
        self.assertFalse(self.visible(host))
        self.assertEqual(self.notify({"title": "ring", "body": "", "focus": True}), {"resolved": None})
        wait_for("the window shown again", lambda: self.visible(host))
        self.assertEqual([n[3] for n in self.wait_notifications(2)], ["quiet", "ring"])

    def test_starts_when_the_app_data_folder_cannot_be_made(self):
        data = self.world.root / "blocked-data"
        data.mkdir()
        (data / ID).write_text("a file where the folder would be")
        host = self.start(env={"XDG_DATA_HOME": str(data)})
        # The identity still names the icon; the server is not offered a missing one.
        self.assertEqual(desktop_entry(data / "applications" / f"{ID}.desktop")["Icon"],
                         str(data / ID / "toast-icon.png"))
        self.assertEqual(self.notify({"title": "t", "body": "b", "focus": False}), {"resolved": None})
        self.assertEqual(self.wait_notifications(1)[0][2], "")
        self.assertTrue(self.visible(host))


class PlainServerTest(ServerWorld):
    """A server that shows bodies as plain text: they go as they are."""

    world_options = {"notifications": True, "notification_caps": ["body", "actions"]}

    def test_bodies_go_unchanged(self):
        self.check_texts(markup=False)


class NoServerTest(SetupWorld):
    """A session bus with no notification server on it."""

    def test_notify_answers_null(self):
        host = self.start()
        self.assertFalse(self.world.bus_has("org.freedesktop.Notifications"))
        for focus in (False, True):
            self.assertEqual(self.notify({"title": "t", "body": "b", "focus": focus}), {"resolved": None})
        self.assertEqual(self.world.page.eval("return 6 * 7"), 42)
        self.assertIsNone(host.poll())


if __name__ == "__main__":
    unittest.main()
