"""The page's bridge, end to end: the real program, a real page, real X."""

import json
import os
import re
import subprocess
import time
import unittest

from world import ADD_DRAG_BAR, REMOVE_DRAG_BAR, World, PageError, wait_for

E2E_BIN = os.environ["TAVELO_E2E_BIN"]

# What a snippet uses to tell "never answered" from an answer.
PENDING = """
const race = (p, ms) => Promise.race([p, new Promise(r => setTimeout(() => r('pending'), ms))]);
"""

FRAME_SCRIPT = """
<script>
(async () => {
  const out = {page: '%s', bridge: typeof window.TaveloHost};
  try { out.parent = typeof parent.TaveloHost; } catch (e) { out.parent = e.name; }
  const call = fetch('tavelo-ipc://localhost/cmd/fs_open', {
    method: 'POST', body: JSON.stringify({name: 'from-frame.txt'}),
    headers: {'Content-Type': 'application/json', 'X-Tavelo-Key': 'guessed'}
  }).then(r => 'answered ' + r.status, e => 'failed');
  out.call = await Promise.race([call, new Promise(r => setTimeout(() => r('pending'), 1500))]);
  fetch('http://127.0.0.1:47810/report', {method: 'POST', body: JSON.stringify(out),
                                          headers: {'Content-Type': 'text/plain'}});
})();
</script>
"""


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.world = World().__enter__()
        cls.host = cls.world.start_host(E2E_BIN)
        cls.win = cls.world.wait_window(pid=cls.host.pid)
        cls.world.page.wait_report("index")

    @classmethod
    def tearDownClass(cls):
        cls.world.__exit__(None, None, None)

    def eval(self, code, timeout=30.0):
        return self.world.page.eval(code, timeout)

    def rejection(self, code):
        """The text a call in the page was rejected with."""
        return self.eval(f"try {{ {code}; return 'resolved'; }} catch (e) {{ return e; }}")

    def saved(self, name):
        return self.world.home / "Documents" / "Tavelo" / "Files" / name

    # ---- the road of a call -------------------------------------------
    def test_answers_and_argument_errors(self):
        self.assertEqual(self.eval("return await TaveloHost.invoke('bootstrap_key')"), "")
        self.assertEqual(self.eval("return await TaveloHost.invoke('bootstrap_key', new Uint8Array(3))"), "")
        self.assertEqual(
            self.rejection("await TaveloHost.invoke('notify', {title: null, body: 3})"),
            "invalid args `title` for command `notify`: expected a string, got null")
        self.assertEqual(
            self.rejection("await TaveloHost.invoke('kv_set', new Uint8Array([1, 2]))"),
            "invalid args `key` for command `kv_set`: raw bytes received instead of named arguments")
        for name in ("Notify", "notify ", "abcdefghij", "kv", "bootstrap_keys"):
            self.assertEqual(self.rejection(f"await TaveloHost.invoke({json.dumps(name)})"),
                             f"command {name} not found")

    def test_strange_input_is_settled_with_a_text(self):
        cases = {
            # A value JSON cannot carry.
            "await TaveloHost.invoke('bootstrap_key', {n: 1n})":
                r"^the arguments cannot be sent as JSON",
            # A header name the engine refuses.
            "await TaveloHost.invoke('bootstrap_key', {}, {headers: {'bad name': 'x'}})":
                r"^the call's headers cannot be sent",
            "await TaveloHost.invoke('fs_close', [1, 2])":
                r"^invalid args `id` for command `fs_close`: expected an object",
            "await TaveloHost.invoke('fs_close', 'text')":
                r"^invalid args `id` for command `fs_close`",
        }
        for code, pattern in cases.items():
            with self.subTest(code=code):
                self.assertRegex(self.rejection(code), pattern)
        # A large body is taken whole and answered.
        self.assertEqual(self.eval(
            "return await TaveloHost.invoke('bootstrap_key', new Uint8Array(48 << 20))", 120), "")
        # Headers the page sets cannot replace the bridge's own.
        self.assertEqual(self.eval(
            "return await TaveloHost.invoke('bootstrap_key', {}, {headers: "
            "{'Content-Type': 'text/plain', 'X-Tavelo-Key': 'x', 'Origin': 'http://a'}})"), "")

    def test_raw_bytes_and_the_x_id_header_reach_the_host_intact(self):
        path = self.eval("""
            const [id, path] = await TaveloHost.invoke('fs_open', {name: 'bytes.bin', dir: null});
            const all = new Uint8Array(256 * 3);
            for (let i = 0; i < all.length; i++) all[i] = i % 256;
            await TaveloHost.invoke('fs_write', all.buffer, {headers: {'x-id': '+' + id}});
            await TaveloHost.invoke('fs_write', all.subarray(5, 9), {headers: {'x-id': '00' + id}});
            await TaveloHost.invoke('fs_close', {id: id, keep: true});
            return path;""")
        data = open(path, "rb").read()
        self.assertEqual(data, bytes(i % 256 for i in range(768)) + bytes([5, 6, 7, 8]))

    def test_a_page_that_replaces_prototypes_learns_nothing_of_the_key(self):
        # Every spy records what it was handed and calls the original, so the
        # page keeps working; afterwards the records are searched for the key
        # (48 hex digits) or its header name.
        result = self.eval(r"""
            const seen = [];
            const undo = [];
            const call = Reflect.apply, RealHeaders = Headers;
            function note(self, args) { seen[seen.length] = [self, args]; }
            function swap(obj, name, make) {
              const had = Object.getOwnPropertyDescriptor(obj, name);
              undo[undo.length] = () => had ? Object.defineProperty(obj, name, had) : delete obj[name];
              Object.defineProperty(obj, name, Object.assign({configurable: true}, make(had)));
            }
            function wrap(obj, name) {
              const orig = (Object.getOwnPropertyDescriptor(obj, name) || {}).value;
              if (typeof orig !== 'function') throw new Error('nothing to wrap: ' + String(name));
              swap(obj, name, () => ({writable: true, value: function (...a) {
                note(this, a);
                return new.target ? Reflect.construct(orig, a, new.target) : call(orig, this, a);
              }}));
            }
            function spyGetter(obj, name) {
              swap(obj, name, had => {
                const get = had.get;
                return {get: function () { note(this, []); return call(get, this, []); }};
              });
            }
            const arrayIterator = Object.getPrototypeOf([][Symbol.iterator]());
            const headersIterator = Object.getPrototypeOf(new Headers().entries());
            for (const [obj, names] of [
                [Headers.prototype, [Symbol.iterator, 'entries', 'forEach', 'append', 'set', 'get', 'has']],
                [headersIterator, ['next']],
                [Array.prototype, [Symbol.iterator, 'push', 'map', 'join', 'forEach']], [arrayIterator, ['next']],
                [String.prototype, [Symbol.iterator, 'split', 'toLowerCase']],
                [Promise.prototype, ['then', 'catch']], [Promise, ['resolve', 'reject']],
                [JSON, ['stringify', 'parse']], [TextEncoder.prototype, ['encode']],
                [Response.prototype, ['text', 'json', 'arrayBuffer']], [Object, ['keys', 'entries']],
                [Reflect, ['apply']], [Function.prototype, ['apply', 'call']], [window, ['fetch']]]) {
              for (const name of names) wrap(obj, name);
            }
            spyGetter(Response.prototype, 'status');
            const members = ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive',
              'method', 'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window',
              'then', 'toJSON', 'content-type', 'x-tavelo-key', 'length', '0', '1'];
            // By index: an iterator spy must not be handed this list of names.
            for (let i = 0; i < members.length; i++) swap(Object.prototype, members[i], (name => () => ({
              get: function () { note(this, [name]); return undefined; },
              set: function (v) { Object.defineProperty(this, name, {value: v, writable: true,
                                                                     enumerable: true, configurable: true}); }}))(members[i]));
            // Globals the bridge could consult at call time.
            const RealArrayBuffer = ArrayBuffer, realIsView = ArrayBuffer.isView;
            ArrayBuffer.isView = () => false;
            window.ArrayBuffer = function () {};
            window.Headers = function () { note(this, ['Headers']); };
            const out = {};
            const ask = p => p.then(v => v, e => 'rejected: ' + e);
            try {
              const [id] = await ask(TaveloHost.invoke('fs_open', {name: 'spied.bin', dir: null}));
              out.record = await ask(TaveloHost.invoke('bootstrap_key', {}, {headers: {'x-a': '1'}}));
              out.pairs = await ask(TaveloHost.invoke('fs_write', new Uint8Array([1, 2, 3]),
                                                  {headers: [['x-id', String(id)]]}));
              const h = new RealHeaders([['x-id', String(id)]]);
              out.headers = await ask(TaveloHost.invoke('fs_write', new Uint8Array([4]).buffer, {headers: h}));
              out.close = await ask(TaveloHost.invoke('fs_close', {id: id, keep: true}));
              out.visible = await ask(TaveloHost.window.isVisible());
              out.missing = await ask(TaveloHost.invoke('nope'));
            } finally {
              window.ArrayBuffer = RealArrayBuffer;
              ArrayBuffer.isView = realIsView;
              window.Headers = RealHeaders;
              for (let i = undo.length - 1; i >= 0; i--) undo[i]();
            }
            // Everything the spies were handed, as text, two levels deep.
            const texts = [];
            function flat(v, depth) {
              if (typeof v === 'string') { texts.push(v); return; }
              if (!v || (typeof v !== 'object' && typeof v !== 'function') || depth > 2) return;
              if (v instanceof Headers) { for (const [k, x] of v) texts.push(k, x); return; }
              let keys = [];
              try { keys = Reflect.ownKeys(v); } catch (e) { return; }
              for (const k of keys) {
                if (typeof k === 'string') texts.push(k);
                const d = Object.getOwnPropertyDescriptor(v, k);
                if (d && 'value' in d) flat(d.value, depth + 1);
              }
            }
            for (const [self, args] of seen) { const n = texts.length; flat(self, 0); flat(args, 0);
              if (texts.slice(n).some(t => /[0-9a-f]{48}|x-tavelo-key/i.test(t))) texts.push('CTX ' + String(self) + ' ' + JSON.stringify(args) + ' ' + texts.slice(n).join('|').slice(0, 300)); }
            out.leaks = texts.filter(t => /[0-9a-f]{48}|x-tavelo-key|CTX/i.test(t));
            out.spied = seen.length;
            return out;""")
        self.assertEqual(result["leaks"], [])
        self.assertGreater(result["spied"], 0)
        self.assertEqual([result[k] for k in ("record", "pairs", "headers", "close", "visible", "missing")],
                         ["", None, None, None, True, "rejected: command nope not found"])
        self.assertEqual(self.saved("spied.bin").read_bytes(), bytes([1, 2, 3, 4]))

    def test_header_pairs_travel_and_never_replace_the_bridges_own(self):
        path = self.eval("""
            const [id, path] = await TaveloHost.invoke('fs_open', {name: 'pairs.bin', dir: null});
            await TaveloHost.invoke('fs_write', new Uint8Array([7]), {headers: [['x-id', String(id)],
              ['Content-Type', 'application/json'], ['X-Tavelo-Key', 'x']]});
            const h = new Headers([['x-id', String(id)]]);
            await TaveloHost.invoke('fs_write', new Uint8Array([8]), {headers: h});
            await TaveloHost.invoke('fs_close', {id: id, keep: true});
            return path;""")
        self.assertEqual(open(path, "rb").read(), bytes([7, 8]))
        for given in ("[['x-id']]", "[1]", "'text'"):
            with self.subTest(headers=given):
                self.assertRegex(self.rejection(
                    f"await TaveloHost.invoke('bootstrap_key', {{}}, {{headers: {given}}})"),
                    r"^the call's headers cannot be sent")

    def test_a_lone_surrogate_is_stored_as_the_replacement_character(self):
        # A preview cut in the middle of an emoji.
        value = self.eval(r"""
            const cut = 'preview 😀'.slice(0, -1);
            await TaveloHost.invoke('kv_set', {key: 'cut', value: cut + ' and \udc00 alone'});
            return await TaveloHost.invoke('kv_get', {key: 'cut'});""")
        self.assertEqual(value, "preview \ufffd and \ufffd alone")

    def test_a_call_without_the_key_is_never_answered_and_reaches_no_handler(self):
        outcome = self.eval(PENDING + """
            const call = fetch('tavelo-ipc://localhost/cmd/fs_open', {method: 'POST',
              headers: {'Content-Type': 'application/json'}, body: JSON.stringify({name: 'nokey.txt'})});
            return await race(call.then(r => 'answered ' + r.status, e => 'failed ' + e), 1500);""")
        self.assertEqual(outcome, "pending")
        self.assertFalse(self.saved("nokey.txt").exists())

    def test_frames_cannot_reach_the_host(self):
        page = self.world.page
        page.pages["/frame.html"] = FRAME_SCRIPT % "frame-cross-origin"
        sandboxed = json.dumps(FRAME_SCRIPT % "frame-sandboxed")
        self.eval(f"""
            const a = document.createElement('iframe');
            a.src = '{page.origin}/frame.html';
            document.body.appendChild(a);
            const b = document.createElement('iframe');
            b.setAttribute('sandbox', 'allow-scripts');
            b.setAttribute('srcdoc', {sandboxed});
            document.body.appendChild(b);
            return 1;""")
        for name in ("frame-cross-origin", "frame-sandboxed"):
            report = page.wait_report(name)
            with self.subTest(frame=name):
                self.assertEqual(report["bridge"], "undefined")
                self.assertEqual(report["parent"], "SecurityError")
                self.assertNotRegex(report["call"], "^answered")
        self.assertFalse(self.saved("from-frame.txt").exists())

    def test_a_page_from_elsewhere_in_the_window_gets_no_bridge_and_no_files(self):
        page = self.world.page
        page.pages["/remote.html"] = ('<!doctype html><meta charset="utf-8"><script src="/driver.js">'
                                      "</script><script>taveloDriver.start('remote')</script>")
        picture = self.world.home / "Documents" / "Tavelo" / "seen.txt"
        picture.parent.mkdir(parents=True, exist_ok=True)
        picture.write_text("private")
        url = self.eval(f"return TaveloHost.fileUrl({json.dumps(str(picture))})")
        self.assertEqual(self.eval(f"return (await fetch({json.dumps(url)})).status"), 200)
        self.eval(f"setTimeout(() => location.href = '{page.origin}/remote.html', 50); return 1")
        report = page.wait_report("remote")
        try:
            self.assertEqual(report["bridge"], "undefined")
            # Even a call that knew the key's header name gets nowhere.
            self.assertEqual(self.eval(PENDING + """
                const call = fetch('tavelo-ipc://localhost/cmd/fs_open', {method: 'POST',
                  headers: {'Content-Type': 'application/json', 'X-Tavelo-Key': 'guessed'},
                  body: JSON.stringify({name: 'remote.txt'})});
                return await race(call.then(r => 'answered ' + r.status, e => 'failed'), 1500);"""),
                "pending")
            self.assertFalse(self.saved("remote.txt").exists())
            # The user's files do not load into it, nor does it learn that they exist.
            self.assertEqual(self.eval(f"""
                try {{ await fetch({json.dumps(url)}); return 'loaded'; }}
                catch (e) {{ return 'refused'; }}"""), "refused")
            self.assertIn("IsViewable", self.world.run(["xwininfo", "-id", str(self.win)]))
        finally:
            count = len([r for r in page.reports if r.get("page") == "index"])
            self.eval("setTimeout(() => location.href = 'tavelo://localhost/index.html', 50); return 1")
            page.wait_report("index", count=count + 1)

    def visit(self, url):
        """Shows url in the window; returns its load report."""
        page = self.world.page
        count = len([r for r in page.reports if r.get("page") == "index"])
        self.eval(f"setTimeout(() => location.href = {json.dumps(url)}, 50); return 1")
        return page.wait_report("index", count=count + 1)

    def test_the_bridge_is_where_and_only_where_calls_are_accepted(self):
        # The same embedded page under other spellings of its address.
        cases = {
            "tavelo://LOCALHOST/index.html": True,
            "TAVELO://LocalHost/index.html": True,
            "tavelo://localhost:8080/index.html": False,
            "tavelo://localhost.evil/index.html": False,
            "tavelo://127.0.0.1/index.html": False,
        }
        try:
            for url, local in cases.items():
                with self.subTest(url=url):
                    report = self.visit(url)
                    has_bridge = report["bridge"] == "object"
                    answer = self.eval(PENDING + """
                        if (!window.TaveloHost) return 'no bridge';
                        return await race(TaveloHost.invoke('bootstrap_key').then(v => 'answered ' + v,
                                                                                e => 'refused ' + e), 5000);""")
                    self.assertEqual((has_bridge, answer), (True, "answered ") if local else (False, "no bridge"))
        finally:
            self.visit("tavelo://localhost/index.html")

    def pick(self, options, keys):
        """Opens the dialog from the page, does `keys(dialog)` in it; returns the answer."""
        self.eval(f"window.picked = TaveloHost.dialog.open({json.dumps(options)})"
                  ".then(v => ({value: v}), e => ({error: e})); return 1")
        title = f"^{re.escape(options['title'])}$"
        dialog = wait_for("the open dialog", lambda: (self.world.run(
            ["xdotool", "search", "--onlyvisible", "--name", title], check=False).split() or [None])[0])
        # Keys that come before the dialog has loaded its folder can be lost:
        # they are sent again until the page has its answer.
        for _ in range(15):
            self.world.focus(dialog)
            keys(dialog)
            answer = self.eval(PENDING + "return await race(window.picked, 2000)")
            if answer != "pending":
                return answer
        self.fail(f"the open dialog {options['title']!r} never answered")

    def test_the_open_dialog_answers_the_picked_paths_or_null(self):
        folder = self.world.home / "picks"
        (folder / "inner").mkdir(parents=True, exist_ok=True)
        for name in ("a.txt", "B.TXT", "c.png"):
            (folder / name).write_text(name)
        xd = self.world.xdotool

        def typed(path):
            def keys(dialog):
                xd("key", "--window", dialog, "ctrl+l")
                xd("key", "--window", dialog, "ctrl+a")
                xd("type", "--delay", 20, path)
                xd("key", "Return")
            return keys

        # One file, typed into the location.
        answer = self.pick({"title": "Pick one", "defaultPath": str(folder)}, typed(str(folder / "c.png")))
        self.assertEqual(answer, {"value": str(folder / "c.png")})
        # With several allowed, the answer is a list.
        answer = self.pick({"title": "Pick texts", "multiple": True, "defaultPath": str(folder / "a.txt"),
                            "filters": [{"name": "Texts", "extensions": ["txt"]}]}, typed(str(folder / "B.TXT")))
        self.assertEqual(answer, {"value": [str(folder / "B.TXT")]})
        # A folder.
        answer = self.pick({"title": "Pick a folder", "directory": True, "defaultPath": str(folder)},
                           typed(str(folder / "inner") + "/"))
        self.assertEqual(answer, {"value": str(folder / "inner")})
        # Cancelled.
        answer = self.pick({"title": "Pick none"}, lambda dialog: xd("key", "Escape"))
        self.assertEqual(answer, {"value": None})
        # A pick adds nothing to the files the page may load.
        url = self.eval(f"return TaveloHost.fileUrl({json.dumps(str(folder / 'a.txt'))})")
        self.assertEqual(self.eval(f"""
            try {{ await fetch({json.dumps(url)}); return 'loaded'; }} catch (e) {{ return 'refused'; }}"""),
            "refused")
        self.assertRegex(self.rejection("await TaveloHost.dialog.open({multiple: 'yes'})"),
                         r"^invalid args `multiple` for dialog.open")

    def test_the_facilities_bridge_objects_refuse_every_call(self):
        calls = ["TaveloHost.notification.sendNotification({title: 't'})",
                 "TaveloHost.notification.requestPermission()",
                 "TaveloHost.globalShortcut.register('Ctrl+Q')",
                 "TaveloHost.autostart.enable()", "TaveloHost.autostart.isEnabled()"]
        for call in calls:
            with self.subTest(call=call):
                self.assertRegex(self.rejection("await " + call), r" not allowed$")

    # ---- the window ---------------------------------------------------
    def net_state(self):
        return self.world.prop(self.win, "_NET_WM_STATE") or ""

    def wait_state(self, what, test):
        return wait_for(what, lambda: test(self.net_state()) or None, timeout=10)

    def map_state(self):
        return re.search(r"Map State: (\w+)", self.world.run(["xwininfo", "-id", str(self.win)])).group(1)

    def test_granted_window_operations_take_effect(self):
        w = "TaveloHost.window."
        try:
            self.eval(f"await {w}hide(); return 1")
            wait_for("hidden", lambda: self.map_state() == "IsUnMapped" or None)
            self.eval(f"await {w}show(); return 1")
            wait_for("shown", lambda: self.map_state() == "IsViewable" or None)

            self.eval(f"await {w}minimize(); return 1")
            self.wait_state("minimised", lambda s: "_NET_WM_STATE_HIDDEN" in s)
            # A minimised window still counts as visible.
            self.assertEqual(self.eval(f"return [await {w}isMinimized(), await {w}isVisible()]"), [True, True])
            self.eval(f"await {w}unminimize(); return 1")
            self.wait_state("restored", lambda s: "_NET_WM_STATE_HIDDEN" not in s)

            # The on-top query answers what the window manager made of each mode.
            for mode, state, on_top in (("setAlwaysOnTop(false)", lambda s: "_NET_WM_STATE_ABOVE" not in s, False),
                                        ("setAlwaysOnBottom(true)", lambda s: "_NET_WM_STATE_BELOW" in s, False),
                                        ("setAlwaysOnBottom(false)", lambda s: "BELOW" not in s, False),
                                        ("setAlwaysOnTop(true)", lambda s: "_NET_WM_STATE_ABOVE" in s, True),
                                        ("setAlwaysOnBottom(true)", lambda s: "BELOW" in s and "ABOVE" not in s,
                                         False),
                                        ("setAlwaysOnBottom(false); await TaveloHost.window.setAlwaysOnTop(true)",
                                         lambda s: "_NET_WM_STATE_ABOVE" in s and "BELOW" not in s, True)):
                with self.subTest(mode=mode):
                    self.eval(f"await {w}{mode}; return 1")
                    self.wait_state(mode, state)
                    wait_for(f"isAlwaysOnTop() to be {on_top}",
                             lambda: self.eval(f"return await {w}isAlwaysOnTop()") is on_top, timeout=10)

            self.eval(f"await {w}setSkipTaskbar(true); return 1")
            self.wait_state("out of the taskbar", lambda s: "_NET_WM_STATE_SKIP_TASKBAR" in s)
            self.eval(f"await {w}setSkipTaskbar(false); return 1")
            self.wait_state("in the taskbar", lambda s: "SKIP_TASKBAR" not in s)

            self.eval(f"await {w}setResizable(false); return 1")
            hints = wait_for("fixed size", lambda: (lambda h: h if "maximum size" in h else None)(
                self.world.xprop("-id", str(self.win), "WM_NORMAL_HINTS")))
            lo = re.search(r"minimum size: (\d+) by (\d+)", hints).groups()
            hi = re.search(r"maximum size: (\d+) by (\d+)", hints).groups()
            self.assertEqual(lo, hi)
            self.assertFalse(self.eval(f"return await {w}isResizable()"))
            self.eval(f"await {w}setResizable(true); return 1")
            wait_for("resizable", lambda: "maximum size" not in self.world.xprop(
                "-id", str(self.win), "WM_NORMAL_HINTS") or None)

            self.eval(f"await {w}setFullscreen(true); return 1")
            self.wait_state("full screen", lambda s: "_NET_WM_STATE_FULLSCREEN" in s)
            self.eval(f"await {w}setFullscreen(false); return 1")
            self.wait_state("not full screen", lambda s: "FULLSCREEN" not in s)
        finally:
            self.eval(f"await {w}show(); await {w}unminimize(); await {w}setFullscreen(false);"
                      f"await {w}setResizable(true); await {w}setAlwaysOnTop(true); return 1")

    def test_refused_window_operations_change_nothing(self):
        before = self.world.geometry(self.win)
        title = self.world.prop(self.win, "_NET_WM_NAME")
        for call in ("setSize({width: 100, height: 100})", "setPosition({x: 0, y: 0})",
                     "setTitle('x')", "close()", "create({label: 'second'})"):
            with self.subTest(call=call):
                self.assertRegex(self.rejection(f"await TaveloHost.window.{call}"), r" not allowed$")
        time.sleep(0.3)
        self.assertEqual(self.world.geometry(self.win), before)
        self.assertEqual(self.world.prop(self.win, "_NET_WM_NAME"), title)
        self.assertEqual(len(self.world.windows(pid=self.host.pid)), 1)

    def test_the_drag_area_moves_and_maximises_the_window(self):
        self.eval(ADD_DRAG_BAR)
        x, y, _, _ = self.world.geometry(self.win)
        xd = self.world.xdotool
        xd("mousemove", x + 200, y + 20)
        xd("mousedown", 1)
        time.sleep(0.3)
        for step in range(1, 11):
            xd("mousemove", x + 200 + 10 * step, y + 20 + 8 * step)
            time.sleep(0.03)
        xd("mouseup", 1)
        moved = self.world.wait_geometry(self.win, lambda g: (g[0], g[1]) == (x + 100, y + 80))
        self.assertEqual((moved[0], moved[1]), (x + 100, y + 80))

        xd("mousemove", x + 300, y + 100)
        xd("click", "--repeat", 2, "--delay", 60, 1)
        self.wait_state("maximised", lambda s: "_NET_WM_STATE_MAXIMIZED_VERT" in s)
        nx, ny, _, _ = self.world.geometry(self.win)
        time.sleep(1)  # past the double-click time, or this would be clicks 3 and 4
        xd("mousemove", nx + 200, ny + 20)
        xd("click", "--repeat", 2, "--delay", 60, 1)
        self.wait_state("restored", lambda s: "MAXIMIZED" not in s)
        self.eval(REMOVE_DRAG_BAR)

    def test_a_press_that_has_ended_moves_nothing(self):
        self.eval(ADD_DRAG_BAR)
        self.addCleanup(self.eval, REMOVE_DRAG_BAR)
        x, y, _, _ = start = self.world.geometry(self.win)
        xd = self.world.xdotool
        for case in ("quick press, move and release", "startDragging() with no button down"):
            with self.subTest(case=case):
                if case.startswith("quick"):
                    # One xdotool run: the release comes before the page's request is handled.
                    xd("mousemove", x + 200, y + 20, "mousedown", 1, "mousemove", x + 240, y + 50, "mouseup", 1)
                else:
                    xd("mousemove", x + 200, y + 20)
                    self.eval("await TaveloHost.window.startDragging(); return 1")
                # Whatever the host makes of it has happened once a later call is answered.
                self.eval("await TaveloHost.window.isVisible(); return 1")
                for step in range(1, 6):
                    xd("mousemove", x + 200 + 30 * step, y + 20 + 25 * step)
                time.sleep(0.5)
                self.eval("await TaveloHost.window.isVisible(); return 1")
                now = self.world.geometry(self.win)
                if now != start:
                    xd("key", "Escape")  # ends the manager's move, back to where it was
                self.assertEqual(now, start, "the window followed the pointer")

    def test_dictation_presses_super_h_in_order(self):
        watcher = subprocess.Popen(["stdbuf", "-oL", "xinput", "test-xi2", "--root"], env=self.world.env,
                                   stdout=subprocess.PIPE, text=True, start_new_session=True)
        try:
            time.sleep(0.5)
            # The keycodes this display gives the two keys, as another client sees them.
            self.world.xdotool("key", "h")
            self.world.xdotool("key", "Super_L")
            self.assertIsNone(self.eval("return await TaveloHost.invoke('win_dictate', {any: 1})"))
            self.assertIsNone(self.eval("return await TaveloHost.invoke('win_dictate', new Uint8Array(2))"))
            time.sleep(0.5)
        finally:
            watcher.terminate()
            out, _ = watcher.communicate(timeout=10)
        events = re.findall(r"\((RawKeyPress|RawKeyRelease)\)\n(?:.*\n)*?\s+detail: (\d+)", out)
        events = [("down" if kind == "RawKeyPress" else "up", int(code)) for kind, code in events]
        h, super_l = events[0][1], events[2][1]
        dictation = [("down", super_l), ("down", h), ("up", h), ("up", super_l)]
        self.assertEqual(events[-8:], dictation * 2)


if __name__ == "__main__":
    unittest.main()
