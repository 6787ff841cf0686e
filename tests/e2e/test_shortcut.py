"""The global shortcut through the real program: key grabs on the X root
window, pressed with XTest, the page's set_shortcut, and the stored shortcut
from one run to the next. A second X client (grab_key.c) takes combinations
first and tells which ones the program holds."""

import json
import queue
import subprocess
import threading
import time
import unittest
from pathlib import Path

from world import TAVELO_E2E_BIN, WorldCase, end_process, wait_for

GRAB_KEY = str(Path(TAVELO_E2E_BIN).parent / "tavelo_grab_key")
IN_USE = "الاختصار مستعمل ببرنامج تاني: "
INVALID = "اختصار مو صالح"
STATES = ("none", "caps", "num", "both")
HELD = {s: "taken" for s in STATES}
FREE = {s: "free" for s in STATES}
# Long enough for the program to act on a key it should not act on.
SETTLE = 0.7

PAGE_HELPERS = """
window.call = async function (name, args) {
  try { return { resolved: await TaveloHost.invoke(name, args) }; }
  catch (e) { return { rejected: e }; }
};
"""


class Helper:
    """A running grab_key (`hold` or `watch`) and the lines it printed."""

    def __init__(self, world, *args):
        self.proc = subprocess.Popen([GRAB_KEY, *args], env=world.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     start_new_session=True)
        self._lines = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.first = self.line()

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put(line.strip())
        self._lines.put(None)

    def line(self, timeout=10):
        try:
            return self._lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def so_far(self):
        out = []
        while not self._lines.empty():
            out.append(self._lines.get_nowait())
        return out

    def end(self):
        self.proc.stdin.close()
        end_process(self.proc)
        self._reader.join(5)
        self.proc.stdout.close()


class ShortcutTest(WorldCase):
    def setUp(self):
        self.store = self.world.home / ".local/share/com.qorva.notes/kv/shortcut.json"

    def tearDown(self):
        self.world.stop_hosts()
        self.store.unlink(missing_ok=True)
        self.set_locks(caps=False, num=False)

    # ---- the program and its page ---------------------------------------
    def start(self):
        w = self.world
        self.host = w.start_host(TAVELO_E2E_BIN)
        self.window = w.wait_window(pid=self.host.pid)
        w.page.wait_report("index")
        w.page.eval(PAGE_HELPERS)
        return self.host

    def call(self, name, args):
        return self.world.page.eval(f"return await call({json.dumps(name)}, {json.dumps(args)})")

    def set_shortcut(self, accel):
        return self.call("set_shortcut", {"accel": accel})

    def stored(self):
        return self.call("kv_get", {"key": "shortcut"})["resolved"]

    # ---- X ----------------------------------------------------------------
    def probe(self, mods, key):
        """Which lock-key states of the combination another client can take."""
        out = self.world.run([GRAB_KEY, "probe", mods, key])
        return dict(line.split() for line in out.splitlines())

    def hold(self, mods, key, states=None):
        helper = Helper(self.world, "hold", mods, key, *([states] if states else []))
        self.addCleanup(helper.end)
        self.assertEqual(helper.first, "held")
        return helper

    def shown(self):
        out = self.world.run(["xwininfo", "-id", str(self.window)])
        return "IsViewable" in out

    def press(self, combo):
        self.world.xdotool("key", combo)

    def press_keycode(self, mods, keycode):
        """Presses a physical key by its X keycode, whatever the layout;
        returns the X server's time from just before the press."""
        return int(self.world.run([GRAB_KEY, "press", mods, f"#{keycode}"]))

    def toggles(self, combo, press=None):
        """Presses the combination twice: the window hides, then comes back."""
        press = press or (lambda: self.press(combo))
        self.assertTrue(self.shown())
        press()
        wait_for(f"{combo} to hide the window", lambda: not self.shown(), 10)
        press()
        wait_for(f"{combo} to show the window", self.shown, 10)

    def toggles_by_keycode(self, mods, keycode):
        self.toggles(f"{mods}+#{keycode}", lambda: self.press_keycode(mods, keycode))

    def set_layout(self, layout):
        self.world.run(["setxkbmap", "-layout", layout])
        self.addCleanup(self.world.run, ["setxkbmap", "-layout", "us"])
        self.assertIn(layout, self.world.run(["setxkbmap", "-query"]))

    def does_nothing(self, combo):
        self.assertTrue(self.shown())
        self.press(combo)
        time.sleep(SETTLE)
        self.assertTrue(self.shown(), f"{combo} still toggles the window")

    def locks(self):
        out = self.world.run([GRAB_KEY, "locks"])
        return {k: v == "1" for k, v in (item.split("=") for item in out.split())}

    def set_locks(self, caps, num):
        now = self.locks()
        if now["caps"] != caps:
            self.world.xdotool("key", "Caps_Lock")
        if now["num"] != num:
            self.world.xdotool("key", "Num_Lock")
        self.assertEqual(self.locks(), {"caps": caps, "num": num})

    # ---- tests ------------------------------------------------------------
    def test_default_shortcut_works_from_the_first_start_whatever_the_lock_keys(self):
        self.start()
        self.assertIsNone(self.stored())
        # Held in every lock-key state, so that no other client gets it.
        self.assertEqual(self.probe("ctrl+shift", "n"), HELD)
        self.toggles("ctrl+shift+n")
        for caps, num in ((False, True), (True, True), (True, False)):
            with self.subTest(caps=caps, num=num):
                self.set_locks(caps, num)
                self.toggles("ctrl+shift+n")

    def test_the_window_comes_back_with_the_time_of_the_key_press(self):
        self.start()
        self.press_keycode("ctrl+shift", 57)
        wait_for("the window to hide", lambda: not self.shown(), 10)
        pressed = self.press_keycode("ctrl+shift", 57)
        wait_for("the window to show", self.shown, 10)
        # What a window manager that prevents focus stealing weighs: the
        # user's action, not the program's last input event (it had none).
        user_time = self.world.prop(self.window, "_NET_WM_USER_TIME")
        self.assertIsNotNone(user_time)
        self.assertGreaterEqual(int(user_time), pressed)
        wait_for("the window to have the focus", lambda: f"{self.window:#x}" in self.world.xprop(
            "-root", "_NET_ACTIVE_WINDOW"), 10)

    def test_holding_the_shortcut_down_toggles_once(self):
        self.start()
        watch = Helper(self.world, "watch", str(self.window))
        self.addCleanup(watch.end)
        self.assertEqual(watch.first, "watching")
        # Long enough for the server's key repeat to start.
        self.world.xdotool("keydown", "ctrl+shift+n")
        time.sleep(1.5)
        self.world.xdotool("keyup", "ctrl+shift+n")
        wait_for("the window to hide", lambda: not self.shown(), 10)
        time.sleep(SETTLE)
        self.assertEqual(watch.so_far(), ["unmap"], "hidden once, and letting go did nothing")
        self.press("ctrl+shift+n")
        self.assertEqual(watch.line(), "map")

    def test_new_shortcut_replaces_the_old_one_and_is_registered_at_the_next_start(self):
        w = self.world
        self.start()
        self.assertEqual(self.set_shortcut("Ctrl+Alt+K"), {"resolved": None})
        self.assertEqual(self.probe("ctrl+alt", "k"), HELD)
        self.assertEqual(self.probe("ctrl+shift", "n"), FREE)
        self.does_nothing("ctrl+shift+n")
        self.toggles("ctrl+alt+k")
        self.assertEqual(self.stored(), "Ctrl+Alt+K")
        # Setting the registered one again goes through: it is released first.
        self.assertEqual(self.set_shortcut("Ctrl+Alt+K"), {"resolved": None})
        self.toggles("ctrl+alt+k")

        w.stop_hosts()
        self.start()
        self.assertEqual(self.probe("ctrl+alt", "k"), HELD)
        self.assertEqual(self.probe("ctrl+shift", "n"), FREE)
        self.toggles("ctrl+alt+k")

    def test_shift_alone_and_named_keys_work(self):
        self.start()
        # Not Ctrl+Alt with numpad keys: the X server keeps some of those.
        for accel, combo in (("Shift+F5", "shift+F5"), ("Alt+NumpadAdd", "alt+KP_Add"),
                             ("Alt+Shift+BracketLeft", "alt+shift+bracketleft"),
                             ("Ctrl+7", "ctrl+7")):
            with self.subTest(accel=accel):
                self.assertEqual(self.set_shortcut(accel), {"resolved": None})
                self.toggles(combo)

    def test_under_an_arabic_only_layout_shortcuts_go_by_the_physical_key(self):
        # No key of this layout types a Latin letter.
        self.set_layout("ara")
        self.start()
        self.assertEqual(self.probe("ctrl+shift", "#57"), HELD)
        self.toggles_by_keycode("ctrl+shift", 57)  # the key N of a US keyboard
        self.assertEqual(self.set_shortcut("Ctrl+Alt+K"), {"resolved": None})
        self.assertEqual(self.probe("ctrl+alt", "#45"), HELD)
        self.toggles_by_keycode("ctrl+alt", 45)
        self.assertEqual(self.stored(), "Ctrl+Alt+K")

    def test_keypad_and_function_keys_beyond_f12_are_their_physical_keys(self):
        self.start()
        # keycode 129 is the keypad comma of Brazilian keyboards, which the
        # US layout also gives the keypad decimal sign.
        for accel, mods, keycode, not_this in (("Alt+NumpadDecimal", "alt", 91, 129),
                                               ("Shift+F13", "shift", 191, None),
                                               ("Ctrl+F24", "ctrl", 202, None)):
            with self.subTest(accel=accel):
                self.assertEqual(self.set_shortcut(accel), {"resolved": None})
                self.assertEqual(self.probe(mods, f"#{keycode}"), HELD)
                if not_this:
                    self.assertEqual(self.probe(mods, f"#{not_this}"), FREE)
                self.toggles_by_keycode(mods, keycode)

    def test_combination_another_client_holds_is_refused_and_the_default_comes_back(self):
        self.start()
        self.assertEqual(self.set_shortcut("Ctrl+Alt+K"), {"resolved": None})
        other = self.hold("ctrl+alt", "j")
        answer = self.set_shortcut("Ctrl+Alt+J")
        self.assertEqual(set(answer), {"rejected"})
        self.assertTrue(answer["rejected"].startswith(IN_USE), answer)
        why = answer["rejected"][len(IN_USE):]
        self.assertIn("Ctrl+Alt+J", why)
        self.assertIn("BadAccess", why)
        # The previous shortcut is gone, the default is back, the store and
        # the other client are untouched.
        self.assertEqual(self.probe("ctrl+alt", "k"), FREE)
        self.assertEqual(self.probe("ctrl+shift", "n"), HELD)
        self.does_nothing("ctrl+alt+k")
        self.toggles("ctrl+shift+n")
        self.assertEqual(self.stored(), "Ctrl+Alt+K")
        self.press("ctrl+alt+j")
        self.assertEqual(other.line(), "pressed")

    def test_combination_held_in_one_lock_state_only_is_refused_whole(self):
        self.start()
        self.hold("ctrl+alt", "j", "num")
        answer = self.set_shortcut("Ctrl+Alt+J")
        self.assertTrue(answer.get("rejected", "").startswith(IN_USE), answer)
        # The states the program did get are let go again.
        self.assertEqual(self.probe("ctrl+alt", "j"), {**FREE, "num": "taken"})
        self.assertEqual(self.probe("ctrl+shift", "n"), HELD)

    def test_when_the_default_is_held_too_no_shortcut_is_left(self):
        self.start()
        self.assertEqual(self.set_shortcut("Ctrl+Alt+K"), {"resolved": None})
        self.world.stop_hosts()
        self.hold("ctrl+shift", "n")
        self.start()  # nothing tells the page about the fallback
        answer = self.set_shortcut("Ctrl+Shift+N")
        self.assertTrue(answer.get("rejected", "").startswith(IN_USE), answer)
        self.assertEqual(self.probe("ctrl+alt", "k"), FREE)
        self.assertEqual(self.stored(), "Ctrl+Alt+K")
        # A later free one works again.
        self.assertEqual(self.set_shortcut("Ctrl+Alt+L"), {"resolved": None})
        self.toggles("ctrl+alt+l")

    def test_stored_shortcut_taken_at_start_gives_the_default_and_keeps_the_text(self):
        self.start()
        self.assertEqual(self.set_shortcut("Ctrl+Alt+K"), {"resolved": None})
        self.world.stop_hosts()
        self.hold("ctrl+alt", "k")
        self.start()
        self.assertEqual(self.probe("ctrl+shift", "n"), HELD)
        self.toggles("ctrl+shift+n")
        self.assertEqual(self.stored(), "Ctrl+Alt+K")

    def test_stored_text_that_does_not_parse_gives_the_default_and_stays(self):
        self.store.parent.mkdir(parents=True, exist_ok=True)
        self.store.write_text("Ctrl+Alt+ContextMenu")  # stored without protection reads too
        self.start()
        self.assertEqual(self.probe("ctrl+shift", "n"), HELD)
        self.toggles("ctrl+shift+n")
        self.assertEqual(self.stored(), "Ctrl+Alt+ContextMenu")

    def test_invalid_text_is_refused_and_the_previous_shortcut_keeps_working(self):
        self.start()
        self.assertEqual(self.set_shortcut("Ctrl+Alt+K"), {"resolved": None})
        for accel in ("Ctrl+ContextMenu", "ctrl+alt+l", "Alt+Ctrl+L", "Ctrl+Alt+L ", "Super+L", ""):
            with self.subTest(accel=accel):
                self.assertEqual(self.set_shortcut(accel), {"rejected": INVALID})
        answer = self.call("set_shortcut", {})
        self.assertIn("invalid args `accel` for command `set_shortcut`", answer.get("rejected", ""))
        self.assertEqual(self.probe("ctrl+alt", "k"), HELD)
        self.toggles("ctrl+alt+k")
        self.assertEqual(self.stored(), "Ctrl+Alt+K")


if __name__ == "__main__":
    unittest.main()
