"""Starting, running twice, closing and failing to start; what the page keeps
between runs; the page's confirmation box."""

import os
import signal
import threading
import unittest
import uuid
from pathlib import Path

from world import wait_for, TAVELO_BIN, TAVELO_E2E_BIN, WorldCase

# Built beside tavelo_e2e: the test front end without a start page.
NOBOOT_BIN = str(Path(TAVELO_E2E_BIN).with_name("tavelo_e2e_noboot"))


def files_under(folder):
    return sorted(str(p.relative_to(folder)) for p in Path(folder).rglob("*"))


class LifecycleTest(WorldCase):
    def tearDown(self):
        self.world.stop_hosts()

    def start(self, binary=TAVELO_E2E_BIN, args=()):
        """Starts the program and waits for its window and its application page."""
        w = self.world
        seen = len([r for r in w.page.reports if r["page"] == "index"])
        host = w.start_host(binary, args)
        window = w.wait_window(pid=host.pid)
        report = w.page.wait_report("index", count=seen + 1)
        return host, window, report

    def test_closing_the_window_ends_the_program_with_0(self):
        host, window, _ = self.start()
        self.world.close_window(window)
        self.assertEqual(host.wait(15), 0, host.stderr_text())
        self.assertEqual(self.world.windows(pid=host.pid), [])

    def test_page_storage_is_kept_between_runs(self):
        value = uuid.uuid4().hex
        host, window, _ = self.start()
        self.world.page.eval(f"localStorage.setItem('e2e', '{value}')")
        self.world.close_window(window)
        self.assertEqual(host.wait(15), 0)
        self.start()
        self.assertEqual(self.world.page.eval("return localStorage.getItem('e2e')"), value)

    def test_confirm_blocks_until_answered(self):
        w = self.world
        _, window, _ = self.start()
        w.focus(window)
        for n, (key, answer) in enumerate((("Return", True), ("Escape", False)), 1):
            with self.subTest(key=key):
                w.page.eval("""
                    window.answer = 'pending';
                    window.guarded = 'kept';
                    setTimeout(() => {
                      // Sent before the box opens, in the same task: nothing
                      // the test sends later can run before confirm().
                      taveloDriver.report('confirm');
                      window.answer = confirm('Delete the note?');
                      if (window.answer) window.guarded = 'deleted';
                    }, 0);""")
                w.page.wait_report("confirm", count=n)
                # Sent while the box is open: the page cannot run it until the
                # box is answered, so it sees the answer, never 'pending'.
                result = {}
                reader = threading.Thread(target=lambda: result.update(
                    v=w.page.eval("return [window.answer, window.guarded]")))
                reader.start()
                reader.join(1.0)
                self.assertTrue(reader.is_alive(), f"the page ran a script while confirm() was open: {result}")
                w.xdotool("key", key)
                reader.join(15)
                self.assertEqual(result.get("v"), [answer, "deleted" if answer else "kept"])

    def active_window(self):
        out = self.world.xprop("-root", "_NET_ACTIVE_WINDOW")
        return int(out.rsplit(" ", 1)[1], 16) if "0x" in out else None

    def test_a_second_start_brings_the_running_window_forward_and_ends_with_0(self):
        w = self.world
        first, window, _ = self.start()
        for hide in ("hide", "minimize"):
            with self.subTest(hide=hide):
                w.page.eval(f"await TaveloHost.window.{hide}(); return 1")
                wait_for("the window out of sight", lambda: w.windows(pid=first.pid) == [] or
                         "HIDDEN" in (w.prop(window, "_NET_WM_STATE") or ""), timeout=10)
                second = w.start_host(TAVELO_E2E_BIN)
                self.assertEqual(second.wait(60), 0, second.stderr_text())
                wait_for("the first window shown and focused",
                         lambda: w.windows(pid=first.pid) == [window] and self.active_window() == window)
                self.assertNotIn("HIDDEN", w.prop(window, "_NET_WM_STATE") or "")
        self.assertIsNone(first.poll())
        self.assertEqual(w.windows(), [window])
        self.assertEqual([r for r in w.page.reports if r["page"] == "index"][1:], [], "no second page")

    def test_every_write_to_page_storage_reaches_the_next_run(self):
        w = self.world
        first, window, _ = self.start()
        w.page.eval("localStorage.setItem('before', 'b'); return 1")
        second = w.start_host(TAVELO_E2E_BIN)
        self.assertEqual(second.wait(60), 0, second.stderr_text())
        w.page.eval("localStorage.setItem('after', 'a'); return 1")
        w.close_window(window)
        self.assertEqual(first.wait(15), 0)
        self.start()
        self.assertEqual(w.page.eval("return [localStorage.getItem('before'), localStorage.getItem('after')]"),
                         ["b", "a"])

    def test_a_killed_instance_does_not_stop_the_next_start(self):
        first, _, _ = self.start()
        os.kill(first.pid, signal.SIGKILL)
        first.wait(15)
        self.world.stop_hosts()  # and the engine's processes it left
        host, window, _ = self.start()
        self.assertIsNone(host.poll())

    def test_a_start_against_a_frozen_instance_ends_without_taking_over(self):
        w = self.world
        first, window, _ = self.start()
        os.kill(first.pid, signal.SIGSTOP)
        try:
            second = w.start_host(TAVELO_E2E_BIN)
            self.assertEqual(second.wait(60), 101)
            self.assertIn("does not answer", second.stderr_text())
        finally:
            os.kill(first.pid, signal.SIGCONT)
        self.assertEqual(w.windows(), [window])
        # Once it runs again it answers the next start as before.
        third = w.start_host(TAVELO_E2E_BIN)
        self.assertEqual(third.wait(60), 0, third.stderr_text())

    def test_arguments_change_nothing(self):
        w = self.world
        host, window, report = self.start(args=["--help", "--version", "-x", "notes.txt", "tavelo://evil"])
        self.assertEqual(w.geometry(window), (440, 212, 400, 600))
        self.assertEqual(report["href"], "tavelo://localhost/index.html")
        boots = [r for r in w.page.reports if r["page"] == "boot"]
        self.assertEqual(boots[-1]["href"], "tavelo://localhost/boot.html")
        self.assertIsNone(host.poll())

    def test_without_a_display_exits_101(self):
        w = self.world
        free = next(n for n in range(500, 600) if not os.path.exists(f"/tmp/.X11-unix/X{n}")
                    and not os.path.exists(f"/tmp/.X{n}-lock"))
        for binary in (TAVELO_BIN, TAVELO_E2E_BIN):
            for display in (None, f":{free}"):
                with self.subTest(binary=Path(binary).name, DISPLAY=display):
                    host = w.start_host(binary, env={"DISPLAY": display})
                    self.assertEqual(host.wait(30), 101)
                    err = host.stderr_text()
                    self.assertTrue(err.startswith("failed to run app: "), err)
                    self.assertIn("cannot open display", err)
                    if display:
                        self.assertIn(display, err)

    def test_a_context_that_cannot_be_made_exits_101_without_a_window(self):
        w = self.world
        before = files_under(w.home)
        host = w.start_host(NOBOOT_BIN)
        self.assertEqual(host.wait(30), 101)
        err = host.stderr_text()
        self.assertIn("boot.html", err)
        self.assertTrue(err.rstrip("\n").endswith(
            "the generated application context failed during its creation"), err)
        self.assertEqual(w.windows(pid=host.pid), [])
        self.assertEqual(files_under(w.home), before, "nothing is written")


if __name__ == "__main__":
    unittest.main()
