"""The key-value store through the real program and the page's bridge: values
kept from one run to the next, and the user's key at home in the keyring or
in a key file, with the keyring coming and going between runs."""

import json
import os
import re
import stat
import subprocess
import unittest

from world import HERE, TAVELO_E2E_BIN, WorldCase, end_process, wait_for

PAGE_HELPERS = """
window.kv = async function (name, args) {
  try { return { resolved: await TaveloHost.invoke(name, args) }; }
  catch (e) { return { rejected: e }; }
};
"""


# Calls that could unlock, create or prompt: the program must never make them.
ASKING = {"Unlock", "CreateCollection", "SetAlias", "Prompt"}

VALUES = [
    "line one\nline two\r\nthree",
    'she said "yes" \\ and \\n',
    "مرحبا، كيف الحال؟ 😀👍🏽",
    json.dumps({"user": "ليلى", "token": "a\"b\\c", "n": [1, None]}, ensure_ascii=False),
]


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class KvWorld(WorldCase):
    """Helpers for runs of the program, one after another, in one home."""

    def setUp(self):
        self.app = self.world.home / ".local/share/com.qorva.notes"
        self.key_file = self.app / "keys/user.key"

    def tearDown(self):
        self.world.stop_hosts()

    def start(self):
        w = self.world
        host = w.start_host(TAVELO_E2E_BIN)
        self.window = w.wait_window(pid=host.pid)
        w.page.wait_report("index")
        w.page.eval(PAGE_HELPERS)
        return host

    def end(self, host):
        self.world.close_window(self.window)
        self.assertEqual(host.wait(15), 0, host.stderr_text())
        self.world.stop_hosts()

    def call(self, name, args):
        return self.world.page.eval(f"return await kv({json.dumps(name)}, {json.dumps(args)})")

    def set(self, key, value):
        self.assertEqual(self.call("kv_set", {"key": key, "value": value}), {"resolved": None})

    def get(self, key):
        answer = self.call("kv_get", {"key": key})
        self.assertIn("resolved", answer)
        return answer["resolved"]

    def value_file(self, key):
        return self.app / "kv" / f"{key}.json"

    # ---- the keyring, started and ended between runs ----------------------
    # World(keyring=True) starts one for the whole world; these two let it
    # come and go in the same home, with the same login keyring.
    def start_keyring(self):
        w = self.world
        w._start_keyring()
        return w._services[-1][1]

    def stop_keyring(self, proc):
        w = self.world
        end_process(proc)
        w._services = [(n, p) for n, p in w._services if p is not proc]
        wait_for("the keyring to leave the bus", lambda: not w.bus_has("org.freedesktop.secrets"))

    def watch_secret_service(self):
        """Records the Secret Service calls from now on; returns a function
        that gives the names of the methods called so far."""
        w = self.world
        log = w.logs / f"secrets-{self.id().rsplit('.', 1)[1]}.calls"
        rules = [f"type='method_call',interface='org.freedesktop.Secret.{i}'"
                 for i in ("Service", "Collection", "Item", "Prompt")]
        with open(log, "wb") as out:
            w._services.append(("monitor", subprocess.Popen(
                ["dbus-monitor", "--session", *rules], env=w.env, stdout=out,
                stderr=subprocess.DEVNULL, start_new_session=True)))

        def called():
            return set(re.findall(r"member=(\w+)", log.read_text(errors="replace")))

        def sees_a_probe():
            w.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                   "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                   "string:probe"], check=False)
            return "ReadAlias" in called()
        wait_for("the bus monitor", sees_a_probe)
        return called

    def keyring_items(self):
        out = self.world.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                              "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                              "dict:string:string:purpose,data-protection"])
        return out.count("object path")


class WithoutSecretServiceTest(KvWorld):
    def test_values_last_from_run_to_run_under_a_key_file(self):
        legacy = json.dumps({"user": "سارة", "token": "t0"}, ensure_ascii=False)
        self.value_file("old").parent.mkdir(parents=True, exist_ok=True)
        self.value_file("old").write_text(legacy, encoding="utf-8")

        host = self.start()
        self.assertIsNone(self.get("chat"))
        for i, value in enumerate(VALUES):
            self.set(f"v{i}", value)
        self.set("a-b", "shared")
        self.assertEqual(self.get("old"), legacy)
        self.set("old", "now protected")
        self.end(host)

        self.assertEqual(mode(self.key_file), 0o600)
        self.assertEqual(mode(self.key_file.parent), 0o700)
        self.assertNotIn(b"protected", self.value_file("old").read_bytes())
        self.assertNotIn("ليلى".encode(), self.value_file("v3").read_bytes())
        key = self.key_file.read_bytes()

        host = self.start()
        self.assertEqual([self.get(f"v{i}") for i in range(len(VALUES))], VALUES)
        self.assertEqual(self.get("ab"), "shared")
        self.assertEqual(self.get("old"), "now protected")
        self.set("v0", "")
        self.assertIsNone(self.get("v0"))
        self.assertFalse(self.value_file("v0").exists())
        missing = self.call("kv_set", {"key": "v1"})
        self.assertIn("`value`", missing["rejected"])
        self.assertEqual(self.get("v1"), VALUES[1])
        self.end(host)
        self.assertEqual(self.key_file.read_bytes(), key)


class UnusableStoreTest(KvWorld):
    def test_pipes_where_value_files_belong_read_as_absent(self):
        kv = self.app / "kv"
        kv.mkdir(parents=True, exist_ok=True)
        # The saved shortcut is read during start-up, the chat by the page;
        # nothing ever writes to either pipe.
        for key in ("shortcut", "chat"):
            self.value_file(key).unlink(missing_ok=True)
            os.mkfifo(self.value_file(key))
        host = self.start()
        self.assertIsNone(self.get("chat"))
        self.assertIsNone(self.get("shortcut"))
        self.set("other", "answered")
        self.assertEqual(self.get("other"), "answered")
        self.assertEqual(self.world.page.eval("return await TaveloHost.window.isVisible()"), True)
        self.end(host)

    def test_a_read_only_store_refuses_the_sign_out(self):
        host = self.start()
        self.set("chat", "session token")
        self.end(host)
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespace for a read-only store")
        # The store's folder read-only for this run alone, the rest of the
        # program's data as usual.
        w = self.world
        host = w.start_host("/usr/bin/unshare", ["-m", "--propagation", "private", "sh", "-c",
                                                 'mount -o bind,ro "$0" "$0" && exec "$1"',
                                                 str(self.app / "kv"), TAVELO_E2E_BIN])
        self.window = w.wait_window(pid=host.pid)
        w.page.wait_report("index")
        w.page.eval(PAGE_HELPERS)
        self.assertEqual(self.get("chat"), "session token")
        self.assertEqual(self.call("kv_set", {"key": "chat", "value": ""}),
                         {"rejected": "Read-only file system (os error 30)"})
        self.assertEqual(self.get("chat"), "session token")
        self.end(host)


class SilentSecretServiceTest(KvWorld):
    def test_a_secret_service_that_never_answers_holds_nothing_up(self):
        w = self.world
        w._service("silent-secrets", ["/usr/bin/python3", str(HERE / "silent_names.py"), "org.freedesktop.secrets"])
        wait_for("the silent service on the bus", lambda: w.bus_has("org.freedesktop.secrets"))
        host = self.start()
        # The first call waits out the time-out once; the run then goes on
        # without the keyring.
        self.set("stalled", "still stored")
        self.assertEqual(self.get("stalled"), "still stored")
        self.set("next", "at once")
        self.end(host)
        self.assertEqual(mode(self.key_file), 0o600)


class KeyringComesAndGoesTest(KvWorld):
    world_options = {"keyring": True}

    def test_each_value_reads_wherever_its_key_can_be_reached(self):
        keyring = self.world._services[-1][1]
        self.assertEqual(self.world._services[-1][0], "keyring")

        # 1: the keyring holds the key; no key file is made.
        host = self.start()
        self.set("chat", "one")
        self.end(host)
        self.assertFalse(self.key_file.exists())
        self.assertEqual(self.keyring_items(), 1)
        chat_bytes = self.value_file("chat").read_bytes()
        self.assertNotIn(b"one", chat_bytes)

        # 2: the keyring again.
        host = self.start()
        self.assertEqual(self.get("chat"), "one")
        self.set("shortcut", "Ctrl+Shift+K")
        self.end(host)
        self.assertFalse(self.key_file.exists())

        # 3: no keyring: its values are out of reach, and a new value gets a
        # key file, which leaves the keyring's key alone.
        self.stop_keyring(keyring)
        host = self.start()
        self.assertIsNone(self.get("chat"))
        self.set("other", "three")
        self.end(host)
        self.assertEqual(self.value_file("chat").read_bytes(), chat_bytes)
        self.assertEqual(mode(self.key_file), 0o600)
        self.assertEqual(mode(self.key_file.parent), 0o700)

        # 4: the keyring is back: both keys are in reach; new values use the
        # key file, which every later run has.
        keyring = self.start_keyring()
        host = self.start()
        self.assertEqual(self.get("chat"), "one")
        self.assertEqual(self.get("shortcut"), "Ctrl+Shift+K")
        self.assertEqual(self.get("other"), "three")
        self.set("chat", "four")
        self.end(host)
        self.assertEqual(self.keyring_items(), 1)

        # 5: gone again: what the key file protects still reads.
        self.stop_keyring(keyring)
        host = self.start()
        self.assertEqual(self.get("chat"), "four")
        self.assertEqual(self.get("other"), "three")
        self.assertIsNone(self.get("shortcut"))
        self.end(host)


class LockedKeyringTest(KvWorld):
    world_options = {"keyring": True}

    def test_a_locked_keyring_is_never_unlocked_and_counts_as_absent(self):
        w = self.world
        host = self.start()
        self.set("chat", "in the keyring")
        self.end(host)
        w.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
               "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
               "array:objpath:/org/freedesktop/secrets/collection/login"])

        called = self.watch_secret_service()
        host = self.start()
        self.assertIsNone(self.get("chat"))
        self.set("note", "in a key file")
        self.assertEqual(self.get("note"), "in a key file")
        self.end(host)
        self.assertTrue(self.key_file.exists())
        self.assertIn("SearchItems", called())
        self.assertEqual(called() & ASKING, set())
        locked = w.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                        "/org/freedesktop/secrets/collection/login", "org.freedesktop.DBus.Properties.Get",
                        "string:org.freedesktop.Secret.Collection", "string:Locked"])
        self.assertIn("boolean true", locked)


class KeyringWithoutDefaultCollectionTest(KvWorld):
    def test_no_collection_is_made_for_the_key(self):
        w = self.world
        # Started without a password: no login keyring, no default collection.
        w._service("keyring", ["gnome-keyring-daemon", "--foreground", "--components=secrets"])
        wait_for("the keyring on the bus", lambda: w.bus_has("org.freedesktop.secrets"))
        called = self.watch_secret_service()
        host = self.start()
        self.set("chat", "in a key file")
        self.end(host)
        self.assertEqual(mode(self.key_file), 0o600)
        self.assertIn("SearchItems", called())
        self.assertEqual(called() & (ASKING | {"CreateItem"}), set())


if __name__ == "__main__":
    unittest.main()
