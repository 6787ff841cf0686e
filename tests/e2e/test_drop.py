"""Files dragged from another program onto the window reach the page's drop
handler, and the window does not navigate to them."""

import subprocess
import time
import unittest

from world import HERE, TAVELO_E2E_BIN, WorldCase, end_process


class DropTest(WorldCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        w = cls.world
        cls.host = w.start_host(TAVELO_E2E_BIN)
        cls.window = w.wait_window(pid=cls.host.pid)
        w.page.wait_report("index")

    def drag(self, *paths):
        """Drags paths from a GTK drag source at the top left into the middle
        of the window, with real pointer motion. The source stays until the
        test ends: the data moves only after the button is released."""
        w = self.world
        source = subprocess.Popen(["/usr/bin/python3", str(HERE / "drag_source.py"), *map(str, paths)],
                                  env=w.env, stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(source.stdout.close)
        self.addCleanup(end_process, source)
        self.assertEqual(source.stdout.readline().strip(), "ready")
        x, y, width, height = w.geometry(self.window)
        target = (x + width // 2, y + height // 2)
        w.xdotool("mousemove", 100, 100)
        time.sleep(0.1)
        w.xdotool("mousedown", 1)
        time.sleep(0.1)
        # XDND follows motion events: move in steps, as a hand does.
        steps = 20
        for i in range(1, steps + 1):
            w.xdotool("mousemove", 100 + (target[0] - 100) * i // steps,
                      100 + (target[1] - 100) * i // steps)
            time.sleep(0.05)
        # One more step on the spot: the last element entered gets its dragover.
        w.xdotool("mousemove", target[0] + 1, target[1])
        time.sleep(0.2)
        w.xdotool("mouseup", 1)

    def test_dropped_files_reach_the_page(self):
        w = self.world
        files = {"note one.txt": "hello drop", "ملف.md": "# عنوان"}
        for name, text in files.items():
            (w.home / name).write_text(text)
        self.drag(*(w.home / name for name in files))
        drops = w.page.eval("""
            for (let i = 0; i < 100 && !drops.length; i++) await new Promise(r => setTimeout(r, 50));
            return Promise.all(drops.map(async d => ({
              types: d.types,
              files: await Promise.all(d.files.map(async f => [f.name, await f.text()]))})));""")
        self.assertEqual(len(drops), 1, "one drop event reached the page")
        self.assertEqual(w.page.eval("return location.href"), "tavelo://localhost/index.html")
        self.assertEqual(drops[0]["files"], [list(item) for item in files.items()],
                         f"types the page saw: {drops[0]['types']}")


if __name__ == "__main__":
    unittest.main()
