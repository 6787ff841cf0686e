"""Files dragged from another program onto the window reach the page's drop
handler, and the window does not navigate to them."""

import json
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

    def setUp(self):
        # Each test counts its own drops and the page's uncaught errors.
        self.world.page.eval("""
            drops.length = 0;
            if (!window.pageErrors) {
              window.pageErrors = [];
              addEventListener('error', e => pageErrors.push(String(e.message)));
              addEventListener('unhandledrejection', e => pageErrors.push(String(e.reason)));
            }
            pageErrors.length = 0;""")

    def dropped(self):
        """The drops the page saw: each with its types and [name, text] files."""
        return self.world.page.eval("""
            for (let i = 0; i < 100 && !drops.length; i++) await new Promise(r => setTimeout(r, 50));
            await new Promise(r => setTimeout(r, 200));  // a second drop would show by now
            return Promise.all(drops.map(async d => ({
              types: d.types,
              files: await Promise.all(d.files.map(async f => [f.name, await f.text()]))})));""")

    def assert_page_intact(self):
        w = self.world
        self.assertEqual(w.page.eval("return location.href"), "tavelo://localhost/index.html")
        self.assertEqual(w.page.eval("return pageErrors"), [])

    def test_dropped_files_reach_the_page(self):
        w = self.world
        files = {"note one.txt": "hello drop", "ملف.md": "# عنوان"}
        for name, text in files.items():
            (w.home / name).write_text(text)
        self.drag(*(w.home / name for name in files))
        drops = self.dropped()
        self.assertEqual(len(drops), 1, "one drop event reached the page")
        self.assertEqual(w.page.eval("return location.href"), "tavelo://localhost/index.html")
        self.assertEqual(drops[0]["files"], [list(item) for item in files.items()],
                         f"types the page saw: {drops[0]['types']}")
        # What the page gets are real files with the name's type and the file's time.
        meta = w.page.eval("""
            const f = drops[0].files[1];
            return [f instanceof File, f.type, f.size, Math.round(f.lastModified / 1000)];""")
        path = w.home / "ملف.md"
        self.assertEqual(meta, [True, "text/markdown", path.stat().st_size, round(path.stat().st_mtime)])
        self.assert_page_intact()

    def test_only_regular_files_within_the_limits_are_delivered(self):
        w = self.world
        (w.home / "a folder").mkdir()
        (w.home / "a folder" / "inside.txt").write_text("not dropped")
        with open(w.home / "huge.bin", "wb") as f:
            f.truncate(2 * 1024**3 + 1)  # sparse: one byte over the limit
        (w.home / "kept.txt").write_text("kept")
        self.drag(w.home / "a folder", w.home / "huge.bin", w.home / "gone.txt", w.home / "kept.txt")
        drops = self.dropped()
        self.assertEqual([d["files"] for d in drops], [[["kept.txt", "kept"]]])
        self.assert_page_intact()

    def test_a_drop_without_files_reaches_the_page_with_none(self):
        w = self.world
        (w.home / "only a folder").mkdir(exist_ok=True)
        self.drag(w.home / "only a folder")
        drops = self.dropped()
        self.assertEqual([d["files"] for d in drops], [[]], "one drop event, with no files")
        self.assert_page_intact()
        # The next drop of files is served as usual.
        (w.home / "after.txt").write_text("after")
        w.page.eval("drops.length = 0")
        self.drag(w.home / "after.txt")
        self.assertEqual([d["files"] for d in self.dropped()], [[["after.txt", "after"]]])

    def test_a_drag_the_page_starts_itself_carries_no_files(self):
        # The page can name any file in its own drag's URI list; dropping
        # that drag on itself must not hand it the file.
        w = self.world
        secret = w.home / "secret.txt"
        secret.write_text("not for the page")
        w.page.eval("""
            const box = document.createElement('div');
            box.id = 'source';
            box.draggable = true;
            box.style.cssText = 'position:fixed;left:20px;top:20px;width:120px;height:120px;background:#c33';
            box.addEventListener('dragstart', e => {
              e.dataTransfer.setData('text/uri-list', %s);
              e.dataTransfer.setData('text/plain', 'from the page');
            });
            document.body.append(box);""" % json.dumps(secret.as_uri()))
        x, y, width, height = w.geometry(self.window)
        w.xdotool("mousemove", x + 80, y + 80)
        time.sleep(0.2)
        w.xdotool("mousedown", 1)
        time.sleep(0.1)
        steps = 20
        for i in range(1, steps + 1):
            w.xdotool("mousemove", x + 80 + (width // 2 - 80) * i // steps,
                      y + 80 + (height // 2 - 80) * i // steps)
            time.sleep(0.05)
        w.xdotool("mousemove", x + width // 2 + 1, y + height // 2)
        time.sleep(0.2)
        w.xdotool("mouseup", 1)
        drops = self.dropped()
        w.page.eval("document.getElementById('source').remove()")
        self.assertEqual(len(drops), 1, "the page's own drop reached it")
        self.assertEqual(drops[0]["files"], [])
        self.assert_page_intact()


if __name__ == "__main__":
    unittest.main()
