"""Saved files, the chosen save folder and the service's pages, called from the
page through the real bridge: fs_exists, fs_delete, fs_show, allow_dir and
open_url, with the real xdg-open and a file manager on the test bus."""

import base64
import json
import os
import shutil
import subprocess
import unittest
from pathlib import Path
import urllib.parse

from gi.repository import Gio, GLib

from world import TAVELO_E2E_BIN, WorldCase, end_process, wait_for

ADDRESS = "https://notes.qorva.com/"
FILE_MANAGER = "org.freedesktop.FileManager1"
FILE_MANAGER_PATH = "/org/freedesktop/FileManager1"

PAGE_HELPERS = """
window.outcome = async function (promise) {
  try { return { resolved: await promise }; } catch (e) { return { rejected: e }; }
};
"""

# Stands in for the desktop's file manager and browser: xdg-open runs it with
# what it opens, and it appends its arguments as one tab-separated line.
RECORDER = """#!/bin/sh
{{ printf '%s' "$#"; for a in "$@"; do printf '\\t%s' "$a"; done; printf '\\n'; }} >> {log}
"""


class FileManagerMock:
    """python3-dbusmock owning org.freedesktop.FileManager1 with ShowItems."""

    def __init__(self, world):
        self.world = world
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", FILE_MANAGER, FILE_MANAGER_PATH, FILE_MANAGER],
            env=world.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        wait_for("the file manager on the bus", lambda: world.bus_has(FILE_MANAGER))
        self.bus = Gio.DBusConnection.new_for_address_sync(
            world.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self._mock("AddMethod", GLib.Variant("(sssss)", ("", "ShowItems", "ass", "", "")))

    def _mock(self, method, args=None):
        return self.bus.call_sync(FILE_MANAGER, FILE_MANAGER_PATH, "org.freedesktop.DBus.Mock",
                                  method, args, None, Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def calls(self):
        """[(method, args)] in the order they arrived."""
        return [(name, list(args)) for _, name, args in self._mock("GetCalls")[0]]

    def close(self):
        self.bus.close_sync(None)
        end_process(self.proc)
        wait_for("the file manager gone from the bus", lambda: not self.world.bus_has(FILE_MANAGER))


class SavedFilesTest(WorldCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        w = cls.world
        cls.opened_log = w.root / "opened.log"
        recorder = w.root / "recorder.sh"
        recorder.write_text(RECORDER.format(log=cls.opened_log))
        recorder.chmod(0o755)
        apps = w.home / ".local/share/applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "tavelo-e2e-recorder.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={recorder} %u\n")
        (apps / "mimeapps.list").write_text(
            "[Default Applications]\ninode/directory=tavelo-e2e-recorder.desktop\n"
            "x-scheme-handler/https=tavelo-e2e-recorder.desktop\n")
        cls.default = w.home / "Documents/Tavelo/Files"
        cls.host = w.start_host(TAVELO_E2E_BIN)
        w.wait_window(pid=cls.host.pid)
        w.page.wait_report("index")
        w.page.eval(PAGE_HELPERS)

    def setUp(self):
        self.opened_log.unlink(missing_ok=True)
        shutil.rmtree(self.world.home / "Documents", ignore_errors=True)
        self.work = self.world.home / "work"
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir()

    def invoke(self, name, payload):
        """The call's outcome: {"resolved": value} or {"rejected": text}."""
        return self.world.page.eval(
            f"return await outcome(TaveloHost.invoke({json.dumps(name)}, {json.dumps(payload)}))")

    def opened(self):
        """What xdg-open handed the recorder so far, one argument list per run."""
        if not self.opened_log.exists():
            return []
        return [line.split("\t")[1:] for line in self.opened_log.read_text().splitlines()]

    def wait_opened(self, count=1):
        return wait_for(f"{count} program(s) started by xdg-open",
                        lambda: len(self.opened()) >= count and self.opened())

    @staticmethod
    def openers_of(pid):
        """The xdg-open children of pid, running or not yet reaped."""
        found = []
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                stat = open(f"/proc/{entry}/stat").read()
            except OSError:
                continue
            name, rest = stat.split("(", 1)[1].rsplit(")", 1)
            if name == "xdg-open" and int(rest.split()[1]) == pid:
                found.append(int(entry))
        return found

    def file_manager(self):
        mock = FileManagerMock(self.world)
        self.addCleanup(mock.close)
        return mock

    def make(self, rel, data=b"x"):
        path = self.work / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return path

    # ---- fs_exists, fs_delete --------------------------------------------
    def test_the_list_of_received_files_checks_and_deletes_entries(self):
        kept = self.make("kept.bin")
        doomed = self.make("read-only.bin")
        doomed.chmod(0o444)
        (self.work / "dangling").symlink_to(self.work / "nothing")
        paths = [str(kept), str(self.work), "", str(self.work / "nothing"), str(kept),
                 str(self.work / "dangling"), str(doomed)]
        self.assertEqual(self.invoke("fs_exists", {"paths": paths}),
                         {"resolved": [True, True, False, False, True, False, True]})
        self.assertEqual(self.invoke("fs_exists", {"paths": []}), {"resolved": []})
        self.assertEqual(self.invoke("fs_delete", {"path": str(doomed)}), {"resolved": None})
        self.assertFalse(doomed.exists())
        self.assertEqual(self.invoke("fs_delete", {"path": str(doomed)}),
                         {"rejected": "No such file or directory (os error 2)"})
        self.assertEqual(self.invoke("fs_delete", {"path": str(self.work)}),
                         {"rejected": "Is a directory (os error 21)"})
        self.assertTrue(kept.exists())

    # ---- fs_show -----------------------------------------------------------
    def test_show_selects_an_existing_file_or_folder_in_the_file_manager(self):
        fm = self.file_manager()
        photo = self.make("صور/صورة 1.png")
        elsewhere = self.work / "chosen-but-missing"
        self.assertEqual(self.invoke("fs_show", {"path": str(photo), "dir": str(elsewhere)}),
                         {"resolved": None})
        self.assertEqual(self.invoke("fs_show", {"path": str(photo.parent)}), {"resolved": None})
        calls = fm.calls()
        self.assertEqual([name for name, _ in calls], ["ShowItems", "ShowItems"])
        for (_, (uris, startup_id)), want in zip(calls, [photo, photo.parent]):
            self.assertEqual([urllib.parse.unquote(u) for u in uris], ["file://" + str(want)])
            self.assertEqual(startup_id, "")
        # dir is not looked at, and no save folder is made.
        self.assertFalse(elsewhere.exists())
        self.assertFalse(self.default.exists())
        self.assertEqual(self.opened(), [])

    def test_show_without_a_file_manager_opens_the_files_folder(self):
        photo = self.make("صور/صورة 1.png")
        self.assertFalse(self.world.bus_has(FILE_MANAGER))
        self.assertEqual(self.invoke("fs_show", {"path": str(photo)}), {"resolved": None})
        self.assertEqual(self.wait_opened(), [[str(photo.parent)]])
        self.assertFalse(self.default.exists())

    def test_show_of_a_deleted_file_opens_the_default_save_folder(self):
        self.file_manager()  # present, but there is nothing to select
        gone = self.work / "chosen/gone.txt"
        self.assertEqual(self.invoke("fs_show", {"path": str(gone)}), {"resolved": None})
        self.assertEqual(self.wait_opened(), [[str(self.default)]])
        self.assertTrue(self.default.is_dir())
        self.assertFalse(gone.parent.exists())

    def test_show_of_the_save_folder_from_the_settings(self):
        chosen = self.work / "مجلد مختار/جديد"
        cases = [
            ({"path": None, "dir": " \t"}, self.default),
            ({"dir": None, "other": 1}, self.default),
            ({"path": None, "dir": str(chosen)}, chosen),
        ]
        for n, (payload, folder) in enumerate(cases, 1):
            with self.subTest(payload=payload):
                self.assertEqual(self.invoke("fs_show", payload), {"resolved": None})
                self.assertEqual(self.wait_opened(n)[n - 1], [str(folder)])
                self.assertTrue(folder.is_dir())

    def test_a_save_folder_that_looks_like_an_address_is_opened_as_a_folder(self):
        # Relative to the program's folder; the opener must not take it for an address.
        for n, text in enumerate(("https://evil.example/landing", "file:///etc/passwd", "-x"), 1):
            with self.subTest(dir=text):
                self.assertEqual(self.invoke("fs_show", {"path": None, "dir": text}), {"resolved": None})
                opened = self.wait_opened(n)[n - 1][0]
                self.assertTrue(opened.startswith("/"), opened)
                self.assertTrue(Path(opened).is_dir(), opened)

    def test_show_answers_the_save_folders_failure_and_starts_nothing(self):
        blocker = self.make("a-file")
        self.assertEqual(self.invoke("fs_show", {"path": None, "dir": str(blocker / "sub")}),
                         {"rejected": "Not a directory (os error 20)"})
        self.assertEqual(self.invoke("open_url", {"url": ADDRESS + "marker"}), {"resolved": None})
        self.assertEqual(self.wait_opened(), [[ADDRESS + "marker"]])

    # ---- open_url ------------------------------------------------------------
    def test_open_url_opens_only_addresses_under_the_service(self):
        for url in ["HTTPS://notes.qorva.com/", " " + ADDRESS, "http://notes.qorva.com/",
                    ADDRESS[:-1], "https://notes.qorva.com.example/"]:
            with self.subTest(url=url):
                self.assertEqual(self.invoke("open_url", {"url": url}), {"rejected": "blocked"})
        self.assertEqual(self.invoke("open_url", {"url": ADDRESS}), {"resolved": None})
        page = ADDRESS + "help?q=a b&x=--new-window"
        self.assertEqual(self.invoke("open_url", {"url": page}), {"resolved": None})
        got = self.wait_opened(2)
        self.assertCountEqual(got, [[ADDRESS], [page]])
        # Nothing waits for the openers, yet none is left behind as a zombie.
        wait_for("the openers reaped", lambda: not self.openers_of(self.host.pid))

    # ---- allow_dir -------------------------------------------------------------
    def fetch(self, path):
        return self.world.page.eval(
            f"return await probe(TaveloHost.fileUrl({json.dumps(str(path))}))")

    def assertLoads(self, path, data):
        got = self.fetch(path)
        self.assertEqual(got.get("status"), 200, got)
        self.assertEqual(base64.b64decode(got["b64"]), data)

    def assertRefused(self, path):
        got = self.fetch(path)
        self.assertTrue("error" in got or got["status"] >= 400, got)

    def test_allow_dir_lets_the_page_load_files_from_the_chosen_folder(self):
        chosen = self.work / "اختيار/مجلد"
        later = self.work / "later"
        outside = self.make("outside.txt", b"not chosen")
        self.assertRefused(self.make("اختيار/مجلد/قبل.png", b"before"))
        self.assertEqual(self.invoke("allow_dir", {"path": str(chosen)}), {"resolved": None})
        self.assertEqual(self.invoke("allow_dir", {"path": str(chosen)}), {"resolved": None})
        self.assertLoads(chosen / "قبل.png", b"before")
        self.assertLoads(self.make("اختيار/مجلد/a/b/c.mp4", b"deep"), b"deep")
        self.assertRefused(outside)
        # A folder that is not there yet works once it is.
        self.assertEqual(self.invoke("allow_dir", {"path": str(later)}), {"resolved": None})
        self.assertFalse(later.exists())
        self.assertLoads(self.make("later/snap.jpg", b"snap"), b"snap")

    def test_allow_dir_refuses_a_folder_that_is_no_absolute_path(self):
        for path in ["", "relative/folder", "."]:
            with self.subTest(path=path):
                got = self.invoke("allow_dir", {"path": path})
                self.assertTrue(got.get("rejected", "").startswith(
                    "the local-file scope takes only absolute folders"), got)


if __name__ == "__main__":
    unittest.main()
