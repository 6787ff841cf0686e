"""Starting, running twice, closing and failing to start; what the page keeps
between runs; the page's confirmation box."""

import os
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

    def test_second_start_is_a_second_instance(self):
        w = self.world
        first, win1, r1 = self.start()
        second, win2, r2 = self.start()
        self.assertNotEqual(win1, win2)
        self.assertNotEqual(r1["client"], r2["client"])
        self.assertEqual(sorted(w.windows()), sorted([win1, win2]))
        # Independent: closing one leaves the other running.
        w.close_window(win2)
        self.assertEqual(second.wait(15), 0)
        self.assertIsNone(first.poll())
        # The window manager restacks after a close; give the list a moment.
        wait_for("the first window alone", lambda: w.windows() == [win1] or None, timeout=10)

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
