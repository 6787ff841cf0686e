"""The desktop's services as they can really be: names on the bus whose owner
never answers, a bus that answers slowly, and no bus at all. The window and
the page come up, every call is answered (the store's in the order they were
made, without holding other calls), and nothing of the program outlives it."""

import json
import os
import subprocess
import unittest
from pathlib import Path

from world import HERE, TAVELO_E2E_BIN, RestartingCase, _children, wait_for

SILENT_NAMES = ["org.freedesktop.secrets", "org.kde.StatusNotifierWatcher",
                "org.freedesktop.FileManager1", "org.freedesktop.Notifications"]

# Passes the bus's bytes both ways, each chunk held back a while.
SLOW_BUS = """
import asyncio, sys
listen, target, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
async def pump(reader, writer):
    try:
        while chunk := await reader.read(65536):
            await asyncio.sleep(delay)
            writer.write(chunk)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()
async def serve(client_reader, client_writer):
    bus_reader, bus_writer = await asyncio.open_unix_connection(target)
    await asyncio.gather(pump(client_reader, bus_writer), pump(bus_reader, client_writer))
async def main():
    server = await asyncio.start_unix_server(serve, listen)
    print("ready", flush=True)
    await server.serve_forever()
asyncio.run(main())
"""

PAGE_HELPERS = """
// Calls each [name, args] at once, in order, and gives every answer with the
// order in which they were settled.
window.burst = async function (calls) {
  const settled = [];
  const answers = await Promise.all(calls.map(([name, args], i) =>
    TaveloHost.invoke(name, args).then(
      (value) => { settled.push(i); return { resolved: value }; },
      (error) => { settled.push(i); return { rejected: error }; })));
  return { answers, settled };
};
"""


class ServicesWorld(RestartingCase):
    page_helpers = PAGE_HELPERS

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Folders open in a recorder that ends at once, not in whatever file
        # manager this machine has.
        w = cls.world
        recorder = w.root / "recorder.sh"
        recorder.write_text(f"#!/bin/sh\necho \"$@\" >> {w.root / 'opened.log'}\n")
        recorder.chmod(0o755)
        apps = w.home / ".local/share/applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "tavelo-e2e-recorder.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={recorder} %u\n")
        (apps / "mimeapps.list").write_text("[Default Applications]\ninode/directory=tavelo-e2e-recorder.desktop\n")


    def end(self, host):
        self.world.close_window(self.window)
        self.assertEqual(host.wait(30), 0, host.stderr_text())

    def burst(self, calls):
        return self.world.page.eval(f"return await burst({json.dumps(calls)})", timeout=60)

    def a_file(self):
        path = self.world.home / "Documents" / "shown.txt"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("x")
        return str(path)

    def check_store_in_order(self, host):
        """kv calls answer in order with the right values, once the key is
        there; a call of another kind made after them is not held."""
        shown = self.a_file()
        out = self.burst([
            ["kv_set", {"key": "chat", "value": "one"}],
            ["kv_get", {"key": "chat"}],
            ["kv_set", {"key": "chat", "value": "two"}],
            ["kv_get", {"key": "chat"}],
            ["kv_set", {"key": "chat", "value": ""}],
            ["kv_get", {"key": "chat"}],
            ["fs_show", {"path": shown}],
            ["notify", {"title": "t", "body": "b & <c>", "focus": False}],
            ["fs_exists", {"paths": [shown]}],
        ])
        self.assertEqual(out["answers"], [
            {"resolved": None}, {"resolved": "one"}, {"resolved": None}, {"resolved": "two"},
            {"resolved": None}, {"resolved": None},
            {"resolved": None}, {"resolved": None}, {"resolved": [True]}])
        kv = [i for i in out["settled"] if i < 6]
        self.assertEqual(kv, sorted(kv), out["settled"])
        return out["settled"]


class SilentNamesTest(ServicesWorld):
    """The Secret Service, the tray's watcher, the file manager and the
    notification server are each owned by a process that never answers."""

    def test_the_page_comes_up_and_every_call_is_answered(self):
        w = self.world
        w._service("silent", ["/usr/bin/python3", str(HERE / "silent_names.py"), *SILENT_NAMES])
        for name in SILENT_NAMES:
            wait_for(f"{name} on the bus", lambda name=name: w.bus_has(name))
        host = self.start()
        settled = self.check_store_in_order(host)
        # The store waits out the silent keyring once; fs_exists does not
        # wait behind it.
        self.assertLess(settled.index(8), settled.index(0), settled)
        self.assertEqual(w.page.eval("return 6 * 7"), 42)
        self.end(host)

        # The next run finds its key in the key file and waits on nothing.
        host = self.start()
        self.assertEqual(self.burst([["kv_set", {"key": "k", "value": "v"}], ["kv_get", {"key": "k"}]])["answers"],
                         [{"resolved": None}, {"resolved": "v"}])
        self.end(host)


class SlowBusTest(ServicesWorld):
    """Every byte between the program and the bus (a keyring and a
    notification server on it) is held back a while."""

    world_options = {"keyring": True, "notifications": True}

    def test_the_page_comes_up_and_every_call_is_answered(self):
        w = self.world
        socket = w.root / "slow-bus"
        target = w.env["DBUS_SESSION_BUS_ADDRESS"].split("path=", 1)[1].split(",", 1)[0]
        proxy = w._service("slow-bus", ["/usr/bin/python3", "-c", SLOW_BUS, str(socket), target, "0.05"],
                           stdout=subprocess.PIPE)
        self.assertEqual(proxy.stdout.readline().strip(), b"ready")
        host = self.start(env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={socket}"})
        self.check_store_in_order(host)
        self.end(host)


class NoBusTest(ServicesWorld):
    """No session bus is configured: none is launched, by the program or the
    libraries it uses, and no process of the program outlives it."""

    def test_no_bus_is_launched_and_nothing_is_left_behind(self):
        w = self.world
        fake_bin = w.root / "fake-bin"
        fake_bin.mkdir()
        launched = w.root / "dbus-launch.calls"
        # GLib finds dbus-launch on PATH: this one records that it was asked.
        (fake_bin / "dbus-launch").write_text(f"#!/bin/sh\necho \"$@\" >> {launched}\nexit 1\n")
        (fake_bin / "dbus-launch").chmod(0o755)
        env = {"DBUS_SESSION_BUS_ADDRESS": None, "NO_AT_BRIDGE": None,
               "PATH": f"{fake_bin}:{os.environ['PATH']}"}
        self.assertFalse((Path(w.env["XDG_RUNTIME_DIR"]) / "bus").exists())

        host = self.start(env=env)
        self.check_store_in_order(host)
        self.end(host)

        self.assertFalse(launched.exists(), launched.read_text() if launched.exists() else "")
        wait_for("no process of the program left", lambda: not self.strays(), 30)

    def strays(self):
        """Processes of this world's home that the world did not start."""
        ours = set()
        for _, proc in self.world._services:
            ours.add(proc.pid)
            ours.update(_children(proc.pid))
        home = f"HOME={self.world.home}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in ours or int(entry) == os.getpid():
                continue
            try:
                environ = Path(f"/proc/{entry}/environ").read_bytes().split(b"\0")
                name = Path(f"/proc/{entry}/comm").read_text().strip()
            except OSError:
                continue
            if home in environ:
                found.append((int(entry), name))
        return found


if __name__ == "__main__":
    unittest.main()
