"""What the page gets from the engine beyond plain script: the origin-private
file system, location, microphone recording and page notifications, each
behind a prompt the user answers with the keyboard, and nothing of it for a
page from elsewhere."""

import json
import subprocess
import unittest

from gi.repository import Gio, GLib

from world import HERE, TAVELO_E2E_BIN, WorldCase, wait_for

# Settles a promise into {ok: value} or {error: {code, message, name}}.
HELPERS = """
window.settle = function (key, promise) {
  window.settled = window.settled || {};
  promise.then(v => window.settled[key] = {ok: v},
               e => window.settled[key] = {error: {code: e && e.code, name: e && e.name,
                                                   message: String(e && e.message || e)}});
  return 1;
};
window.locate = function () {
  return new Promise((done, fail) => navigator.geolocation.getCurrentPosition(
    p => done({latitude: p.coords.latitude, longitude: p.coords.longitude, accuracy: p.coords.accuracy}),
    fail));
};
"""


class WebFeatureWorld(WorldCase):
    world_options = {"notifications": True}

    def tearDown(self):
        self.world.stop_hosts()

    def start(self, env=None):
        w = self.world
        seen = len([r for r in w.page.reports if r["page"] == "index"])
        self.host = w.start_host(TAVELO_E2E_BIN, env=env)
        self.window = w.wait_window(pid=self.host.pid)
        w.page.wait_report("index", count=seen + 1)
        self.eval(HELPERS)
        return self.host

    def eval(self, code, timeout=30.0):
        return self.world.page.eval(code, timeout=timeout)

    def begin(self, key, expression):
        """Starts a promise in the page without waiting for it."""
        self.eval(f"return settle({json.dumps(key)}, {expression})")

    def outcome(self, key, timeout=30.0):
        return wait_for(f"the page's {key}", lambda: self.eval(
            f"return (window.settled || {{}})[{json.dumps(key)}] || null"), timeout)

    def prompts(self):
        """The program's windows besides its main window: its prompts."""
        return [w for w in self.world.windows(pid=self.host.pid) if w != self.window]

    def wait_prompt(self):
        return wait_for("a prompt", lambda: (self.prompts() or [None])[0])

    def click_page(self):
        """A user's click in the page, for what the engine allows only from
        a user gesture."""
        x, y, width, height = self.world.geometry(self.window)
        self.world.xdotool("mousemove", x + width // 2, y + height // 2, "click", "1")

    def on_click(self, key, expression):
        """Starts a promise from the user's next click in the page."""
        self.eval(f"document.addEventListener('click', () => settle({json.dumps(key)}, {expression}), "
                  "{once: true}); return 1")
        self.click_page()

    def answer(self, prompt, allow):
        """Answers a prompt from the keyboard: Enter blocks, Tab then Enter
        allows."""
        self.world.focus(prompt)
        keys = ["Tab", "Return"] if allow else ["Return"]
        self.world.xdotool("key", "--clearmodifiers", *keys)
        wait_for("the prompt to close", lambda: prompt not in self.prompts())

    def geoclue(self, *args):
        """Our location service on the test bus, which the program is then
        given as its system bus."""
        proc = self.world._service("geoclue", ["/usr/bin/python3", str(HERE / "geoclue_service.py"), *args],
                                   stdout=subprocess.PIPE)
        self.addCleanup(self.world.end_service, proc)
        line = proc.stdout.readline().decode().strip()
        self.assertEqual(line, "ready")
        return proc

    def system_bus(self):
        return {"DBUS_SYSTEM_BUS_ADDRESS": self.world.env["DBUS_SESSION_BUS_ADDRESS"]}


class PermissionTest(WebFeatureWorld):
    def test_location_prompt_answered_by_keyboard_resolves_the_request(self):
        self.geoclue("fix", "24.7136", "46.6753", "25")
        self.start(env=self.system_bus())
        self.begin("first", "locate()")
        self.answer(self.wait_prompt(), allow=True)
        self.assertEqual(self.outcome("first"),
                         {"ok": {"latitude": 24.7136, "longitude": 46.6753, "accuracy": 25}})
        # The answer holds for the run: no second prompt.
        self.begin("again", "locate()")
        self.assertIn("ok", self.outcome("again"))
        self.assertEqual(self.prompts(), [])
        self.assertEqual(self.eval("return (await navigator.permissions.query({name: 'geolocation'})).state"),
                         "granted")

        # A new run asks again, and blocking is answered as the page expects.
        self.world.stop_hosts()
        self.start(env=self.system_bus())
        self.begin("blocked", "locate()")
        self.answer(self.wait_prompt(), allow=False)
        self.assertEqual(self.outcome("blocked")["error"]["code"], 1)  # PERMISSION_DENIED
        self.begin("still", "locate()")
        self.assertEqual(self.outcome("still")["error"]["code"], 1)
        self.assertEqual(self.prompts(), [])

    def test_no_location_service_answers_position_unavailable(self):
        cases = [("no service on the bus", None), ("a service that never finds a fix", "silent")]
        for label, mode in cases:
            with self.subTest(label):
                if mode:
                    service = self.geoclue(mode)
                self.start(env=self.system_bus())
                self.begin("where", "locate()")
                self.answer(self.wait_prompt(), allow=True)
                outcome = self.outcome("where", timeout=60)
                self.assertEqual(outcome["error"]["code"], 2)  # POSITION_UNAVAILABLE
                self.assertEqual(outcome["error"]["message"], "position unavailable")
                self.world.stop_hosts()
                if mode:
                    self.world.end_service(service)

    def test_prompt_waits_while_the_window_is_hidden(self):
        self.start()
        self.eval("await TaveloHost.window.hide(); return 1")
        wait_for("the window to hide", lambda: not self.world.windows(pid=self.host.pid))
        self.begin("where", "locate()")
        # Nothing can be asked of a hidden window: the request waits.
        self.eval("await new Promise(done => setTimeout(done, 500)); return 1")
        self.assertEqual(self.eval("return (window.settled || {}).where || null"), None)
        self.assertEqual(self.world.windows(pid=self.host.pid), [])
        self.eval("await TaveloHost.window.show(); return 1")
        self.window = self.world.wait_window(pid=self.host.pid)
        self.answer(self.wait_prompt(), allow=False)
        self.assertEqual(self.outcome("where")["error"]["code"], 1)

    def test_a_remote_page_is_refused_without_a_prompt(self):
        page = self.world.page
        page.pages["/remote.html"] = ('<!doctype html><meta charset="utf-8"><script src="/driver.js">'
                                      "</script><script>taveloDriver.start('remote')</script>")
        self.start()
        self.eval(f"setTimeout(() => location.href = '{page.origin}/remote.html', 50); return 1")
        page.wait_report("remote")
        self.eval(HELPERS)
        self.begin("where", "locate()")
        self.on_click("notify", "Notification.requestPermission()")
        self.begin("mic", "navigator.mediaDevices.getUserMedia({audio: true})")
        self.assertEqual(self.outcome("where")["error"]["code"], 1)
        self.assertEqual(self.outcome("notify"), {"ok": "denied"})
        self.assertEqual(self.outcome("mic")["error"]["name"], "NotAllowedError")
        self.assertEqual(self.prompts(), [])


class FeatureTest(WebFeatureWorld):
    def test_origin_private_file_survives_a_restart(self):
        self.start()
        self.assertEqual(self.eval("""
            const root = await navigator.storage.getDirectory();
            const dir = await root.getDirectoryHandle('received', {create: true});
            const file = await dir.getFileHandle('note.txt', {create: true});
            const out = await file.createWritable();
            await out.write('مرحبا ' + 'x'.repeat(100000));
            await out.close();
            const estimate = await navigator.storage.estimate();
            return [(await file.getFile()).size, estimate.usage > 0];"""), [100011, True])
        self.world.stop_hosts()
        self.start()
        self.assertEqual(self.eval("""
            const root = await navigator.storage.getDirectory();
            const dir = await root.getDirectoryHandle('received');
            const text = await (await (await dir.getFileHandle('note.txt')).getFile()).text();
            return [text.slice(0, 5), text.length];"""), ["مرحبا", 100006])

    def test_microphone_stream_records_after_the_prompt(self):
        self.start()
        self.begin("recorded", """(async () => {
            const stream = await navigator.mediaDevices.getUserMedia({audio: true});
            const recorder = new MediaRecorder(stream);
            const chunks = [];
            recorder.ondataavailable = e => chunks.push(e.data);
            const stopped = new Promise(done => recorder.onstop = done);
            recorder.start();
            await new Promise(done => setTimeout(done, 700));
            recorder.stop();
            await stopped;
            stream.getTracks().forEach(t => t.stop());
            const blob = new Blob(chunks, {type: recorder.mimeType});
            return {tracks: stream.getAudioTracks().length, bytes: blob.size, type: recorder.mimeType};
          })()""")
        self.answer(self.wait_prompt(), allow=True)
        outcome = self.outcome("recorded")
        self.assertIn("ok", outcome, outcome)
        self.assertEqual(outcome["ok"]["tracks"], 1)
        self.assertGreater(outcome["ok"]["bytes"], 0)

    def test_page_notification_reaches_the_notification_server(self):
        self.start()
        self.assertEqual(self.eval("return Notification.permission"), "default")
        # The engine asks only from a user gesture.
        self.on_click("asked", "Notification.requestPermission()")
        self.answer(self.wait_prompt(), allow=True)
        self.assertEqual(self.outcome("asked"), {"ok": "granted"})
        self.eval("new Notification('رسالة جديدة', {body: 'من سارة'}); return 1")
        calls = wait_for("the notification at the server", lambda: [
            c for c in self.notifications() if c[3] == "رسالة جديدة"])
        self.assertEqual(calls[0][4], "من سارة")
        # Still granted after the page reloads, within the run.
        seen = len([r for r in self.world.page.reports if r["page"] == "index"])
        self.eval("setTimeout(() => location.reload(), 50); return 1")
        self.world.page.wait_report("index", count=seen + 1)
        self.assertEqual(self.eval("return Notification.permission"), "granted")

    def notifications(self):
        bus = Gio.DBusConnection.new_for_address_sync(
            self.world.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        try:
            (calls,) = bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                     "org.freedesktop.DBus.Mock", "GetCalls", None, GLib.VariantType("(a(tsav))"),
                                     Gio.DBusCallFlags.NONE, 10000, None).unpack()
        finally:
            bus.close_sync(None)
        return [list(args) for _, method, args in calls if method == "Notify"]


if __name__ == "__main__":
    unittest.main()
