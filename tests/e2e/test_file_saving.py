"""Saving files from the page: fs_open, raw fs_write slices, fs_close, as the
page's own save and receive paths call them through the real bridge."""

import array
import json
import unittest

from world import TAVELO_E2E_BIN, WorldCase

MIB = 1024 * 1024

# The page's saving sequence, and a pattern whose every 4-byte word is its own
# index, so a lost, doubled or reordered slice shows in the file.
PAGE_HELPERS = """
window.pattern = function (size) {
  const words = new Uint32Array(size / 4);
  for (let i = 0; i < words.length; i++) words[i] = i;
  return new Uint8Array(words.buffer);
};
window.saveToDisk = async function (name, dir, bytes) {
  const [id, path] = await TaveloHost.invoke('fs_open', { name: name, dir: dir });
  const SLICE = 4 * 1024 * 1024;
  for (let at = 0; at < bytes.byteLength; at += SLICE) {
    const part = bytes.buffer.slice(bytes.byteOffset + at,
                                    bytes.byteOffset + Math.min(at + SLICE, bytes.byteLength));
    await TaveloHost.invoke('fs_write', part, { headers: { 'x-id': String(id) } });
  }
  await TaveloHost.invoke('fs_close', { id: id, keep: true });
  return [id, path];
};
window.rejection = async function (promise) {
  try { return { resolved: await promise }; } catch (e) { return { rejected: e }; }
};
"""


def pattern(size):
    return array.array("I", range(size // 4)).tobytes()


class FileSavingTest(WorldCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        w = cls.world
        # Documents named the XDG way, not the $HOME/Documents fallback.
        (w.home / ".config/user-dirs.dirs").write_text('XDG_DOCUMENTS_DIR="$HOME/Dokumente"\n')
        cls.default = w.home / "Dokumente/Tavelo/Files"
        cls.host = w.start_host(TAVELO_E2E_BIN)
        w.wait_window(pid=cls.host.pid)
        w.page.wait_report("index")
        w.page.eval(PAGE_HELPERS)

    def eval(self, code, timeout=60.0):
        return self.world.page.eval(code, timeout)

    def invoke(self, name, payload_js, headers=None):
        """The call's outcome: {"resolved": value} or {"rejected": text}."""
        options = json.dumps({"headers": headers or {}})
        return self.eval(f"return await rejection(TaveloHost.invoke({json.dumps(name)}, "
                         f"{payload_js}, {options}))")

    def test_default_dir_is_tavelo_files_in_the_xdg_documents_folder(self):
        self.assertEqual(self.invoke("default_dir", "{}"), {"resolved": str(self.default)})
        self.assertTrue(self.default.is_dir())

    def test_saves_9_mib_in_4_mib_slices_byte_for_byte(self):
        size = 9 * MIB
        id_, path = self.eval(f"return await saveToDisk('صورة كبيرة.bin', null, pattern({size}))")
        self.assertGreater(id_, 0)
        self.assertEqual(path, str(self.default / "صورة كبيرة.bin"))
        data = (self.default / "صورة كبيرة.bin").read_bytes()
        self.assertEqual(len(data), size)
        self.assertTrue(data == pattern(size), "the file holds the page's bytes in order")

    def test_a_second_save_of_a_name_gets_a_numbered_name_in_the_chosen_folder(self):
        folder = self.world.home / "Chosen/نسخ"
        first = self.eval(f"return await saveToDisk('a:b.txt', {json.dumps(str(folder))}, pattern(8))")
        second = self.eval(f"return await saveToDisk('a:b.txt', {json.dumps(str(folder))}, pattern(16))")
        self.assertEqual(first[1], str(folder / "a_b.txt"))
        self.assertEqual(second[1], str(folder / "a_b (1).txt"))
        self.assertEqual(second[0], first[0] + 1)
        self.assertEqual((folder / "a_b.txt").read_bytes(), pattern(8))
        self.assertEqual((folder / "a_b (1).txt").read_bytes(), pattern(16))

    def test_an_abandoned_transfer_leaves_no_file(self):
        id_, path = self.invoke("fs_open", "{name: 'partial.bin', dir: null}")["resolved"]
        self.assertEqual(self.invoke("fs_write", f"pattern({MIB})", {"x-id": str(id_)}),
                         {"resolved": None})
        self.assertEqual(self.invoke("fs_close", f"{{id: {id_}, keep: false}}"), {"resolved": None})
        self.assertFalse((self.default / "partial.bin").exists(), path)

    def test_a_64_mib_body_in_one_call_arrives_whole(self):
        size = 64 * MIB
        id_, path = self.invoke("fs_open", "{name: 'one-call.bin', dir: null}")["resolved"]
        self.assertEqual(self.invoke("fs_write", f"pattern({size})", {"x-id": str(id_)}),
                         {"resolved": None})
        self.assertEqual(self.invoke("fs_close", f"{{id: {id_}, keep: true}}"), {"resolved": None})
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), size)
        self.assertTrue(data == pattern(size), "the file holds the body in order")

    def test_calls_sent_at_once_to_two_files_keep_each_file_in_order(self):
        # Every call sent before any is answered, the two files' slices
        # interleaved, each file's close right behind its last write.
        answers = self.eval("""
          const SLICE = 512 * 1024, N = 6;
          const [a] = await TaveloHost.invoke('fs_open', { name: 'a.bin', dir: null });
          const [b] = await TaveloHost.invoke('fs_open', { name: 'b.bin', dir: null });
          const whole = pattern(SLICE * N * 2), calls = [];
          for (let i = 0; i < N; i++)
            for (const [id, half] of [[a, 0], [b, 1]]) {
              const at = (half * N + i) * SLICE;
              calls.push(TaveloHost.invoke('fs_write', whole.buffer.slice(at, at + SLICE),
                                           { headers: { 'x-id': String(id) } }));
            }
          calls.push(TaveloHost.invoke('fs_close', { id: a, keep: true }));
          calls.push(TaveloHost.invoke('fs_close', { id: b, keep: true }));
          return await Promise.all(calls.map(rejection));
        """)
        self.assertEqual(answers, [{"resolved": None}] * 14)
        whole = pattern(512 * 1024 * 12)
        half = len(whole) // 2
        self.assertTrue((self.default / "a.bin").read_bytes() == whole[:half])
        self.assertTrue((self.default / "b.bin").read_bytes() == whole[half:])

    def test_an_unknown_name_is_not_found_whatever_its_body(self):
        for payload in ("{}", "pattern(1024)"):
            with self.subTest(payload=payload):
                self.assertEqual(self.invoke("fs_writ", payload, {"x-id": "1"}),
                                 {"rejected": "command fs_writ not found"})

    def test_write_refuses_a_json_body_a_bad_id_and_a_closed_file(self):
        id_, _ = self.invoke("fs_open", "{name: 'refusals.bin', dir: null}")["resolved"]
        x_id = {"x-id": str(id_)}
        self.assertEqual(self.invoke("fs_write", "{data: [1, 2, 3]}", x_id), {"rejected": "no data"})
        for bad in ("x", "-1", "4294967296", "+"):
            with self.subTest(x_id=bad):
                self.assertEqual(self.invoke("fs_write", "pattern(4)", {"x-id": bad}),
                                 {"rejected": "no id"})
        self.assertEqual(self.invoke("fs_write", "pattern(4)"), {"rejected": "no id"})
        self.assertEqual(self.invoke("fs_write", "{}"), {"rejected": "no id"})
        self.assertEqual(self.invoke("fs_write", "pattern(4)", {"x-id": "+" + str(id_)}),
                         {"resolved": None})
        self.assertEqual(self.invoke("fs_close", f"{{id: {id_}, keep: true}}"), {"resolved": None})
        self.assertEqual(self.invoke("fs_write", "pattern(4)", x_id), {"rejected": "closed"})
        self.assertEqual(self.invoke("fs_close", f"{{id: {id_}, keep: true}}"), {"resolved": None})
        self.assertEqual((self.default / "refusals.bin").read_bytes(), pattern(4))


class FileSizeLimitTest(WorldCase):
    """A save that reaches the user's file-size limit fails; the program stays."""

    def test_a_write_past_the_limit_answers_its_text_and_keeps_what_fitted(self):
        w = self.world
        # Each body stays under the limit, which the engine's own processes
        # share; the file grows past it on the second.
        host = w.start_host("prlimit", [f"--fsize={6 * MIB}", TAVELO_E2E_BIN])
        w.wait_window(pid=host.pid)
        w.page.wait_report("index")
        w.page.eval(PAGE_HELPERS)
        outcome = w.page.eval(f"""
            const [id, path] = await TaveloHost.invoke('fs_open', {{name: 'big.bin', dir: null}});
            const all = pattern({8 * MIB});
            const write = (at) => rejection(TaveloHost.invoke('fs_write', all.slice(at, at + {4 * MIB}),
                                                              {{headers: {{'x-id': String(id)}}}}));
            const first = await write(0), second = await write({4 * MIB});
            await TaveloHost.invoke('fs_close', {{id: id, keep: true}});
            return {{path, first, second,
                     after: await rejection(TaveloHost.invoke('kv_get', {{key: 'none'}}))}};""",
                             timeout=120)
        self.assertEqual(outcome["first"], {"resolved": None})
        self.assertEqual(outcome["second"], {"rejected": "File too large (os error 27)"})
        self.assertEqual(outcome["after"], {"resolved": None})
        self.assertIsNone(host.poll(), "the program is still running")
        with open(outcome["path"], "rb") as f:
            self.assertEqual(f.read(), pattern(8 * MIB)[:6 * MIB])


class DescriptorLimitTest(WorldCase):
    """A page holding open every file it can, under a low descriptor limit."""

    def tearDown(self):
        self.world.stop_hosts()

    def start(self, soft, hard):
        w = self.world
        host = w.start_host("prlimit", [f"--nofile={soft}:{hard}", TAVELO_E2E_BIN])
        w.wait_window(pid=host.pid)
        w.page.wait_report("index")
        w.page.eval(PAGE_HELPERS)
        return host

    def test_the_soft_limit_is_raised_to_the_hard_one(self):
        host = self.start(256, 4096)
        limits = open(f"/proc/{host.pid}/limits").read()
        self.assertRegex(limits, r"Max open files\s+4096\s+4096")

    def test_every_call_is_answered_once_the_page_has_taken_all_it_may(self):
        w = self.world
        served = w.home / "Documents/Tavelo/served.txt"
        served.parent.mkdir(parents=True, exist_ok=True)
        served.write_text("بيانات")
        host = self.start(256, 256)
        held = w.page.eval("""
            window.held = [];
            for (let i = 0; i < 1000; i++) {
              const r = await rejection(TaveloHost.invoke('fs_open', {name: 'h' + i + '.bin', dir: null}));
              if (r.rejected !== undefined) return {count: held.length, text: r.rejected};
              held.push(r.resolved[0]);
            }
            return {count: held.length};""", timeout=120)
        self.assertEqual(held.get("text"), "Too many open files (os error 24)", held)
        self.assertGreater(held["count"], 0)

        answers = w.page.eval(f"""
            const url = TaveloHost.fileUrl({json.dumps(str(served))});
            const loads = await Promise.all(Array.from({{length: 24}},
                () => fetch(url).then(r => r.text(), e => 'failed: ' + e)));
            return {{
              kv_set: await rejection(TaveloHost.invoke('kv_set', {{key: 'session', value: 'v1'}})),
              kv_get: await rejection(TaveloHost.invoke('kv_get', {{key: 'session'}})),
              fs_write: await rejection(TaveloHost.invoke('fs_write', pattern(8),
                                                          {{headers: {{'x-id': String(held[0])}}}})),
              loads: [...new Set(loads)],
              again: (await rejection(TaveloHost.invoke('fs_open', {{name: 'more', dir: null}}))).rejected,
            }};""", timeout=120)
        self.assertEqual(answers, {
            "kv_set": {"resolved": None},
            "kv_get": {"resolved": "v1"},
            "fs_write": {"resolved": None},
            "loads": ["بيانات"],
            "again": "Too many open files (os error 24)",
        })
        self.assertIsNone(host.poll(), "the program is alive")
        # Closing makes room again.
        reopened = w.page.eval("""
            for (const id of held.splice(0)) await TaveloHost.invoke('fs_close', {id: id, keep: false});
            return await rejection(TaveloHost.invoke('fs_open', {name: 'one more', dir: null}));""")
        self.assertIn("resolved", reopened)


if __name__ == "__main__":
    unittest.main()
