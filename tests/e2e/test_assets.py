"""The embedded front end at the local origin, and the local-file protocol's
scope, as the page sees them through fetch()."""

import base64
import json
import os
import subprocess
import sys
import unittest

from world import HERE, TAVELO_E2E_BIN, WorldCase, end_process, wait_for

FRONTEND = HERE / "frontend"

# Swaps two names with one atomic rename exchange, over and over, as another
# program on the desktop could; stops after a bounded time by itself.
SWAPPER = """
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
RENAME_EXCHANGE, AT_FDCWD = 2, -100
a, b, ready = (os.fsencode(x) for x in sys.argv[1:4])
open(ready, "w").close()
end = time.monotonic() + 120
while time.monotonic() < end:
    if libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) != 0:
        sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))
"""

# Loads one local file `count` times, and on until both a load and a refusal
# were seen (a bounded number of times more), and sorts what came back.
LOAD_LOOP = """
const seen = {inside: 0, outside: 0, refused: 0, other: 0};
for (let i = 0; i < %(count)d || (i < 10 * %(count)d && !(seen.inside && seen.refused)); i++) {
  let text;
  try {
    const r = await fetch(%(url)s + '?n=' + i, {cache: 'no-store'});
    if (!r.ok) { seen.refused++; continue; }
    text = await r.text();
  } catch (e) { seen.refused++; continue; }
  if (text === %(inside)s) seen.inside++;
  else if (text === %(outside)s) seen.outside++;
  else seen.other++;
}
return seen;
"""


class AssetTest(WorldCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        w = cls.world
        home = w.home
        docs = home / "Documents"
        cls.files = {
            "save folder": (docs / "Tavelo/Files/a/b.jpg", b"\xff\xd8\xff\xe0 a jpeg"),
            "arabic folder": (docs / "تافيلو/مرفقات/صورة 1.png", b"\x89PNG\r\n\x1a\n arabic"),
            "elsewhere": (home / "secret.txt", b"not for the page"),
            "sibling": (docs / "Tavelo2/c.txt", b"sibling folder"),
        }
        for path, data in cls.files.values():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
        # Links inside the scope that lead out of it: to a folder and to a file.
        (docs / "Tavelo/out").symlink_to(home)
        (docs / "Tavelo/secret-link.txt").symlink_to(home / "secret.txt")
        cls.host = w.start_host(TAVELO_E2E_BIN)
        w.wait_window(pid=cls.host.pid)
        w.page.wait_report("index")

    def fetch(self, url):
        return self.world.page.eval(f"return await probe({json.dumps(url)})")

    def assertServes(self, url, data):
        got = self.fetch(url)
        self.assertEqual(got.get("status"), 200, got)
        self.assertEqual(base64.b64decode(got["b64"]), data)
        return got

    # ---- the local origin ----------------------------------------------
    def test_serves_the_embedded_files_byte_for_byte(self):
        index = (FRONTEND / "index.html").read_bytes()
        cases = [
            ("app.js?v=57", (FRONTEND / "app.js").read_bytes()),
            ("tavelo://localhost/", index),
            ("tavelo://localhost", index),
            ("no/such/file.js", index),
            ("sub", (FRONTEND / "sub/index.html").read_bytes()),
            ("sub/", (FRONTEND / "sub/index.html").read_bytes()),
            ("docs/%D9%85%D9%84%D9%81%20%D8%B9%D8%B1%D8%A8%D9%8A.txt",
             (FRONTEND / "docs/ملف عربي.txt").read_bytes()),
            ("vendor/emoji/1f600.png", (FRONTEND / "vendor/emoji/1f600.png").read_bytes()),
        ]
        for url, data in cases:
            with self.subTest(url=url):
                self.assertServes(url, data)

    def test_content_type_follows_the_file(self):
        for url, ctype in [("vendor/emoji/1f600.png", "image/png"), ("app.js", "text/javascript"),
                           ("index.html", "text/html")]:
            with self.subTest(url=url):
                got = self.world.page.eval(
                    f"const r = await fetch({json.dumps(url)});"
                    "return [r.headers.get('Content-Type'), (await r.blob()).type]")
                self.assertEqual(got[0] and got[0].split(";")[0], ctype, "Content-Type header")
                self.assertEqual(got[1], ctype, "the blob's type")

    def test_emoji_is_a_96_pixel_image(self):
        size = self.world.page.eval("""
            const img = new Image();
            img.src = 'vendor/emoji/1f600.png';
            await img.decode();
            return [img.naturalWidth, img.naturalHeight];""")
        self.assertEqual(size, [96, 96])

    # ---- the local-file protocol ---------------------------------------
    def file_url(self, path):
        return self.world.page.eval(f"return TaveloHost.fileUrl({json.dumps(str(path))})")

    def test_serves_files_beneath_the_two_documents_folders(self):
        for name in ("save folder", "arabic folder"):
            path, data = self.files[name]
            with self.subTest(name):
                self.assertServes(self.file_url(path), data)

    def test_refuses_files_outside_the_scope(self):
        home = self.world.home
        tavelo = str(home / "Documents/Tavelo")
        # The engine folds "/../" and "/%2E%2E/" in a URL before it is sent;
        # with the slashes escaped the segment reaches the host as written,
        # and the host decodes it into a path with "..".
        dotdot = self.file_url(tavelo) + "%2F..%2F..%2Fsecret.txt"
        encoded = self.file_url(tavelo) + "%2F%2E%2E%2F%2E%2E%2Fsecret.txt"
        inside = self.file_url(tavelo + "/Files/a") + "%2F..%2Fa%2Fb.jpg"
        for url in (dotdot, encoded, inside):
            sent = self.world.page.eval(f"return new URL({json.dumps(url)}).href")
            self.assertEqual(sent, url, "the URL goes out unchanged")
        # A ".." that stays inside is served: the host does see these paths.
        self.assertServes(inside, self.files["save folder"][1])

        cases = {
            "a .. out of the folder": dotdot,
            "a %2E%2E out of the folder": encoded,
            "a link to a folder outside": self.file_url(tavelo + "/out/secret.txt"),
            "a link to a file outside": self.file_url(tavelo + "/secret-link.txt"),
            "a sibling folder with the same prefix": self.file_url(self.files["sibling"][0]),
            "a file elsewhere in HOME": self.file_url(self.files["elsewhere"][0]),
        }
        for name, url in cases.items():
            with self.subTest(name, url=url):
                got = self.fetch(url)
                self.assertTrue("error" in got or got["status"] >= 400, got)
                self.assertNotIn("b64", got)

    def swapping(self, served, spare):
        """Starts swapping the two names, and stops when the test ends."""
        ready = self.world.root / "swapper.ready"
        ready.unlink(missing_ok=True)
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, str(served), str(spare), str(ready)],
                                   start_new_session=True)
        self.addCleanup(end_process, swapper)
        wait_for("the swapper", ready.exists)
        return swapper

    def load_loop(self, path, count, inside, outside=""):
        return self.world.page.eval(LOAD_LOOP % {
            "count": count, "url": json.dumps(self.file_url(path)),
            "inside": json.dumps(inside), "outside": json.dumps(outside)}, timeout=120)

    def test_a_link_swapped_in_and_out_never_serves_an_outside_byte(self):
        home = self.world.home
        folder = home / "Documents/Tavelo/swap"
        folder.mkdir(parents=True, exist_ok=True)
        inside, outside = "inside the scope " * 8, "OUTSIDE the scope " * 8
        (home / "outside.txt").write_text(outside)
        served, spare = folder / "photo.jpg", folder / "spare"
        served.write_text(inside)
        spare.symlink_to(home / "outside.txt")
        swapper = self.swapping(served, spare)
        seen = self.load_loop(served, 1500, inside, outside)
        self.assertIsNone(swapper.poll(), "the swapper kept swapping")
        self.assertEqual(seen["outside"], 0, seen)
        self.assertEqual(seen["other"], 0, seen)
        self.assertGreater(seen["inside"], 0, seen)
        self.assertGreater(seen["refused"], 0, seen)
        print("loads while a link was swapped in and out:", seen, file=sys.stderr)
        # A link inside the scope to a file inside is served.
        end_process(swapper)
        link = folder / "link-inside"
        link.symlink_to(spare if served.is_symlink() else served)
        self.assertServes(self.file_url(link), inside.encode())

    def test_a_pipe_at_a_served_path_is_refused_and_holds_nothing_up(self):
        folder = self.world.home / "Documents/Tavelo/pipes"
        folder.mkdir(parents=True, exist_ok=True)
        # Nothing ever writes to the pipes: an open that waited would never
        # return. One stays put, one is swapped in and out of a served name.
        still, spare, served = folder / "still.mp4", folder / "spare", folder / "clip.mp4"
        os.mkfifo(still)
        os.mkfifo(spare)
        served.write_text("a clip")
        swapper = self.swapping(served, spare)
        got = self.world.page.eval(
            f"const url = {json.dumps(self.file_url(still))};"
            "return await Promise.all([probe(url), TaveloHost.invoke('kv_get', {key: 'x'}),"
            "  TaveloHost.window.isVisible()]);")
        self.assertTrue("error" in got[0] or got[0]["status"] >= 400, got[0])
        self.assertNotIn("b64", got[0])
        self.assertEqual(got[1:], [None, True])
        seen = self.load_loop(served, 300, "a clip")
        self.assertIsNone(swapper.poll(), "the swapper kept swapping")
        self.assertEqual((seen["outside"], seen["other"]), (0, 0), seen)
        self.assertGreater(seen["inside"], 0, seen)
        self.assertGreater(seen["refused"], 0, seen)
        self.assertEqual(self.world.page.eval("return await TaveloHost.window.isVisible()"), True)

if __name__ == "__main__":
    unittest.main()
