"""The embedded front end at the local origin, and the local-file protocol's
scope, as the page sees them through fetch()."""

import base64
import json
import unittest

from world import HERE, TAVELO_E2E_BIN, WorldCase

FRONTEND = HERE / "frontend"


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


if __name__ == "__main__":
    unittest.main()
