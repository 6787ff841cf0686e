"""Files dragged from another program onto the window reach the page's drop
handler, and the window does not navigate to them."""

import hashlib
import json
import os
import re
import subprocess
import time
import unittest
from pathlib import Path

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
        # Each test sees its own drops, drag types and the page's uncaught errors.
        self.world.page.eval("""
            if (!window.dropLog) {
              window.dropLog = [];
              window.dragTypes = {};
              window.pageErrors = [];
              addEventListener('error', e => pageErrors.push(String(e.message)));
              addEventListener('unhandledrejection', e => pageErrors.push(String(e.reason)));
              for (const type of ['dragenter', 'dragover'])
                document.addEventListener(type, e => {
                  (dragTypes[type] = dragTypes[type] || []).push(Array.from(e.dataTransfer.types));
                });
              document.addEventListener('drop', e => dropLog.push({
                types: Array.from(e.dataTransfer.types),
                files: Array.from(e.dataTransfer.files),
                folders: Array.from(e.dataTransfer.items).map(i => {
                  const entry = i.kind === 'file' && i.webkitGetAsEntry();
                  return !!entry && entry.isDirectory;
                })}));
            }
            dropLog.length = 0;
            dragTypes = {};
            pageErrors.length = 0;""")

    def dropped(self):
        """The drops the page saw: each with its types, its files as [name,
        text] (a folder's text is None) and which of them are folders."""
        return self.world.page.eval("""
            for (let i = 0; i < 200 && !dropLog.length; i++) await new Promise(r => setTimeout(r, 50));
            await new Promise(r => setTimeout(r, 200));  // a second drop would show by now
            return Promise.all(dropLog.map(async d => ({
              types: d.types, folders: d.folders,
              files: await Promise.all(d.files.map(async (f, i) =>
                [f.name, d.folders[i] ? null : await f.text()]))})));""")

    def drag_types(self):
        """The types of the first dragenter and of the last dragover the page saw."""
        return self.world.page.eval(
            "return [(dragTypes.dragenter || [[]])[0], (dragTypes.dragover || [[]]).slice(-1)[0]]")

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
        self.assertEqual(drops[0]["files"], [list(item) for item in files.items()],
                         f"types the page saw: {drops[0]['types']}")
        self.assertIn("Files", drops[0]["types"])
        enter, over = self.drag_types()
        self.assertIn("Files", enter, "a handler that takes only file drags sees one")
        self.assertIn("Files", over)
        # What the page gets are real files with the name's type and the file's time.
        meta = w.page.eval("""
            const f = dropLog[0].files[1];
            return [f instanceof File, f.type, f.size, Math.floor(f.lastModified / 1000)];""")
        path = w.home / "ملف.md"
        self.assertEqual(meta, [True, "text/markdown", path.stat().st_size, int(path.stat().st_mtime)])
        self.assert_page_intact()

    def test_a_large_drop_streams_every_byte_while_the_page_runs(self):
        w = self.world
        mib, slice_mib, count = 1 << 20, 16, 300
        big = w.home / "recording.bin"
        block = bytearray(os.urandom(mib))
        with open(big, "wb") as f:
            for i in range(count):
                block[:4] = i.to_bytes(4, "little")  # no two MiB alike: a lost or repeated one shows
                f.write(block)
        want = []
        with open(big, "rb") as f:
            while chunk := f.read(slice_mib * mib):
                want.append(hashlib.sha256(chunk).hexdigest())
        huge = w.home / "over two gib.bin"
        with open(huge, "wb") as f:
            f.truncate(2 * 1024**3 + 5)  # sparse
            f.seek(2 * 1024**3)
            f.write(b"tail!")
        peak_before = self.peak_memory(self.host.pid)
        w.page.eval("window.ticks = 0; window.ticker = setInterval(() => ticks++, 4)")
        self.addCleanup(w.page.eval, "clearInterval(ticker)")
        self.drag(big, huge)
        got = w.page.eval("""
            for (let i = 0; i < 400 && !dropLog.length; i++) await new Promise(r => setTimeout(r, 50));
            const [f, g] = dropLog[0].files, atDrop = ticks, digests = [];
            for (let at = 0; at < f.size; at += %d) {
              const bytes = await f.slice(at, at + %d).arrayBuffer();
              digests.push(Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)),
                                      b => b.toString(16).padStart(2, '0')).join(''));
            }
            return {size: f.size, digests, ticked: ticks - atDrop, hugeSize: g.size,
                    tail: await g.slice(g.size - 5).text()};""" % ((slice_mib * mib,) * 2), timeout=300)
        self.assertEqual(got["size"], count * mib)
        self.assertEqual(got["digests"], want, "every byte, in order")
        self.assertGreater(got["ticked"], 0, "the page's timer ran while the file was read")
        self.assertEqual([got["hugeSize"], got["tail"]], [2 * 1024**3 + 5, "tail!"])
        # The bytes go from the file to the page: the host never holds them.
        self.assertLess(self.peak_memory(self.host.pid) - peak_before, 64 * mib)
        self.assert_page_intact()

    @staticmethod
    def peak_memory(pid):
        status = Path(f"/proc/{pid}/status").read_text()
        return int(re.search(r"VmHWM:\s+(\d+) kB", status).group(1)) * 1024

    def test_folders_arrive_as_folder_entries_and_nothing_else_unreadable(self):
        w = self.world
        folder = w.home / "a folder"
        (folder / "sub").mkdir(parents=True)
        (folder / "inside.txt").write_text("inside")
        (w.home / "kept.txt").write_text("kept")
        os.mkfifo(w.home / "a pipe")
        self.drag(folder, w.home / "a pipe", w.home / "gone.txt", w.home / "kept.txt")
        drops = self.dropped()
        self.assertEqual([[d["files"], d["folders"]] for d in drops],
                         [[[["a folder", None], ["kept.txt", "kept"]], [True, False]]])
        # The folder's own entries are read through its entry.
        entries = w.page.eval("""
            const item = (() => { const d = new DataTransfer(); d.items.add(dropLog[0].files[0]); return d.items[0]; })();
            const reader = item.webkitGetAsEntry().createReader();
            const names = await new Promise((ok, no) => reader.readEntries(es => ok(es.map(e => e.name)), no));
            return names.sort();""")
        self.assertEqual(entries, ["inside.txt", "sub"])
        self.assert_page_intact()

    def test_a_drop_without_files_reaches_the_page_with_none(self):
        w = self.world
        os.mkfifo(w.home / "only a pipe")
        self.drag(w.home / "only a pipe", w.home / "not there.txt")
        drops = self.dropped()
        self.assertEqual([d["files"] for d in drops], [[]], "one drop event, with no files")
        self.assertNotIn("Files", self.drag_types()[1])
        self.assert_page_intact()
        # The next drop of files is served as usual.
        (w.home / "after.txt").write_text("after")
        w.page.eval("dropLog.length = 0")
        self.drag(w.home / "after.txt")
        self.assertEqual([d["files"] for d in self.dropped()], [[["after.txt", "after"]]])
        # The same file dropped again arrives again.
        w.page.eval("dropLog.length = 0")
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
        self.assertNotIn("Files", drops[0]["types"])
        self.assertNotIn("Files", self.drag_types()[1])
        self.assert_page_intact()


if __name__ == "__main__":
    unittest.main()
