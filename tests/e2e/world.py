"""A private, headless desktop for the end-to-end tests.

    with World() as w:
        host = w.start_host(os.environ["TAVELO_E2E_BIN"])
        win = w.wait_window(pid=host.pid)
        w.page.wait_report("index")
        w.page.eval("return location.href")

world.page talks to the test front end's pages (frontend/driver.js) over
the loopback port 47810: eval(code) runs code as the body of an async
function in the page and returns its JSON result or raises PageError;
wait_report(page) waits for a page's load report. The server also serves
HTML the test puts in world.page.pages (path -> text) at world.page.origin;
such a page joins in with <script src="/driver.js"></script> and
taveloDriver.start("name").

Everything runs under a temporary HOME with its own XDG folders, an Xvfb
display, openbox and a D-Bus session bus that starts nothing by itself.
Every process is started in a session of its own and ended by its process
id (and those of its children), also when a test fails.
"""

import http.server
import json
import os
import queue
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

PORT = 47810
WM_CLASS = "com.qorva.notes"
SCREEN = (1280, 1024)
HERE = Path(__file__).resolve().parent
_BUILD = HERE.parents[1] / "build" / "e2e"


def program(variable, default):
    """A program's path: from the environment ctest sets, else the e2e build."""
    return os.environ.get(variable) or str(_BUILD / default)


TAVELO_BIN = program("TAVELO_BIN", "tavelo")
TAVELO_E2E_BIN = program("TAVELO_E2E_BIN", "tests/tavelo_e2e")

# A drag area across the top of the page, and its removal (page.eval code).
ADD_DRAG_BAR = """
    const bar = document.createElement('div');
    bar.id = 'bar';
    bar.setAttribute('data-tavelo-drag-region', '');
    bar.style.cssText = 'position:fixed;top:0;left:0;right:0;height:40px;z-index:9';
    document.body.appendChild(bar);
    return 1;"""
REMOVE_DRAG_BAR = "document.getElementById('bar').remove(); return 1"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


# Prints 1 once a compositing manager owns the screen, as GTK sees it.
_COMPOSITED = ("import gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; "
               "print(int(Gdk.Screen.get_default().is_composited()))")


class HostProcess(subprocess.Popen):
    """A Popen whose stdout and stderr go to files, readable at any time."""

    def __init__(self, argv, out_path, err_path, **kw):
        self.out_path, self.err_path = Path(out_path), Path(err_path)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            super().__init__(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                             start_new_session=True, **kw)

    def stdout_text(self):
        return self.out_path.read_text(errors="replace")

    def stderr_text(self):
        return self.err_path.read_text(errors="replace")


def _children(pid):
    """Every descendant of pid, found through /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = Path(f"/proc/{entry}/stat").read_text()
            except OSError:
                continue
            # The command name may hold blanks and brackets: split after it.
            parents.setdefault(int(stat.rsplit(")", 1)[1].split()[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def end_process(proc, grace=3.0):
    """Ends proc, its process group and any descendant that left the group."""
    if proc.poll() is not None:
        return proc.returncode
    family = _children(proc.pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        for pid in family:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        try:
            return proc.wait(grace)
        except subprocess.TimeoutExpired:
            continue
    return proc.wait()


def wait_for(what, probe, timeout=20.0, interval=0.05):
    """Calls probe until it returns something true; raises after timeout."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


class PageDriver:
    """The test's side of the page driver: a loopback HTTP server that the
    test front end's pages poll for snippets and report to."""

    def __init__(self):
        self.jobs = queue.Queue()
        self.results = {}
        self.reports = []
        self.pages = {}  # path -> HTML the server itself serves
        self._cond = threading.Condition()
        self._next_id = 0
        # The fixed port doubles as a lock: a second world on this machine
        # waits here until the first one is gone.
        deadline = time.monotonic() + 900
        while True:
            try:
                self._server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), self._handler())
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def origin(self):
        return f"http://127.0.0.1:{PORT}"

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    def forget(self):
        """Drops reports and queued snippets, e.g. between two program runs."""
        with self._cond:
            self.reports.clear()
        while not self.jobs.empty():
            self.jobs.get_nowait()

    def eval(self, code, timeout=30.0):
        """Runs code in the page as the body of an async function and returns
        its (JSON) result; raises PageError with the page's error text."""
        with self._cond:
            self._next_id += 1
            job_id = self._next_id
        self.jobs.put({"id": job_id, "code": code})
        with self._cond:
            if not self._cond.wait_for(lambda: job_id in self.results, timeout):
                raise TimeoutError(f"the page did not answer within {timeout:g} s: {code}")
            answer = self.results.pop(job_id)
        if not answer.get("ok"):
            raise PageError(answer.get("error"))
        return answer.get("value")

    def wait_report(self, page, timeout=30.0, count=1):
        """Waits until `count` reports of `page` arrived; returns the last."""
        def seen():
            return [r for r in self.reports if r.get("page") == page]
        with self._cond:
            if not self._cond.wait_for(lambda: len(seen()) >= count, timeout):
                raise TimeoutError(f"no report from {page!r} within {timeout:g} s; got {self.reports}")
            return seen()[count - 1]

    def _handler(self):
        driver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _send(self, status, body=b"", ctype="text/plain; charset=utf-8"):
                self.send_response(status)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_OPTIONS(self):
                self._send(204)

            def _gone(self):
                # A page that went away closes its long poll: readable at EOF.
                readable, _, _ = select.select([self.connection], [], [], 0)
                if not readable:
                    return False
                try:
                    return self.connection.recv(1, socket.MSG_PEEK) == b""
                except OSError:
                    return True

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                if path == "/next":
                    end = time.monotonic() + 20
                    while time.monotonic() < end:
                        if self._gone():
                            return
                        try:
                            job = driver.jobs.get(timeout=0.2)
                        except queue.Empty:
                            continue
                        try:
                            self._send(200, json.dumps(job).encode(), "application/json")
                        except OSError:
                            driver.jobs.put(job)  # that page is gone; the next one takes it
                        return
                    self._send(204)
                elif path == "/driver.js":
                    self._send(200, (HERE / "frontend" / "driver.js").read_bytes(), "text/javascript")
                elif path in driver.pages:
                    self._send(200, driver.pages[path].encode(), "text/html; charset=utf-8")
                else:
                    self._send(404, b"not found")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                path = urllib.parse.urlsplit(self.path).path
                try:
                    message = json.loads(body)
                except ValueError:
                    return self._send(400, b"not JSON")
                with driver._cond:
                    if path == "/report":
                        driver.reports.append(message)
                    elif path == "/result":
                        driver.results[message.get("id")] = message
                    else:
                        return self._send(404, b"not found")
                    driver._cond.notify_all()
                self._send(204)

        return Handler


class PageError(Exception):
    """What the page threw (or the promise it awaited rejected with)."""


class World:
    def __init__(self, keyring=False, notifications=False, keyring_password="e2e-password",
                 compositor=False, notification_caps=None):
        self.keyring = keyring
        self.compositor = compositor
        self.notifications = notifications
        self.notification_caps = notification_caps  # the server's capabilities; None: the mock's own
        self.keyring_password = keyring_password
        self._services = []  # (name, Popen), ended in reverse order
        self._hosts = []
        self.page = None
        self.notification_log = None

    # ---- set-up and tear-down ------------------------------------------
    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        self.root = Path(tempfile.mkdtemp(prefix="tavelo-e2e-"))
        self.home = self.root / "home"
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "DISPLAY", "WAYLAND_", "GNOME_KEYRING"))}
        env.update(HOME=str(self.home), NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory",
                   WEBKIT_DISABLE_DMABUF_RENDERER="1", LANG=os.environ.get("LANG", "C.UTF-8"))
        for name, rel in (("XDG_DATA_HOME", ".local/share"), ("XDG_CONFIG_HOME", ".config"),
                          ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state"),
                          ("XDG_RUNTIME_DIR", "runtime")):
            folder = self.home / rel
            folder.mkdir(parents=True, exist_ok=True)
            env[name] = str(folder)
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        self.env = env
        self.logs = self.root / "logs"
        self.logs.mkdir()

        self._start_xvfb()
        self._start_bus()
        self._start_wm()
        if self.compositor:
            self._start_compositor()
        if self.keyring:
            self._start_keyring()
        if self.notifications:
            self._start_notifications()
        self.page = PageDriver()

    def _service(self, name, argv, **kw):
        log = open(self.logs / f"{name}.log", "wb")
        kw.setdefault("stdout", log)
        kw.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, env=kw.pop("env", self.env), stderr=log,
                                start_new_session=True, **kw)
        log.close()
        self._services.append((name, proc))
        return proc

    def end_service(self, proc):
        """Ends one service before the world closes."""
        self._services = [(n, p) for n, p in self._services if p is not proc]
        end_process(proc)
        if proc.stdout:
            proc.stdout.close()

    def _start_xvfb(self):
        r, w = os.pipe()
        try:
            self._service("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0",
                                   f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp", "-noreset"],
                          pass_fds=(w,))
            os.close(w)
            w = None
            number = b""
            while not number.endswith(b"\n"):
                if not select.select([r], [], [], 20)[0]:
                    raise TimeoutError("Xvfb gave no display number")
                chunk = os.read(r, 64)
                if not chunk:
                    raise RuntimeError("Xvfb ended: " + (self.logs / "xvfb.log").read_text())
                number += chunk
        finally:
            os.close(r)
            if w is not None:
                os.close(w)
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display

    def _start_bus(self):
        config = self.root / "bus.conf"
        config.write_text(BUS_CONFIG.format(socket=self.root / "bus"))
        proc = self._service("dbus", ["dbus-daemon", "--nofork", f"--config-file={config}",
                                      "--print-address=1"], stdout=subprocess.PIPE)
        if not select.select([proc.stdout], [], [], 20)[0]:
            raise TimeoutError("dbus-daemon gave no address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = proc.stdout.readline().decode().strip()

    def _start_wm(self):
        self._service("openbox", ["openbox", "--sm-disable"])
        wait_for("openbox", lambda: "window id" in self.xprop("-root", "_NET_SUPPORTING_WM_CHECK"))

    def _start_compositor(self):
        # xfwm4 composites and supports client-side shadows (_GTK_FRAME_EXTENTS).
        end_process(self._services.pop()[1])  # openbox
        self._service("xfwm4", ["xfwm4", "--compositor=on", "--sm-client-disable"])
        wait_for("the compositor", lambda: self.run(["/usr/bin/python3", "-c", _COMPOSITED],
                                                    check=False).strip() == "1")

    def bus_has(self, name):
        out = self.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        f"string:{name}"], check=False)
        return "boolean true" in out

    def _start_keyring(self):
        proc = self._service("keyring", ["gnome-keyring-daemon", "--foreground", "--unlock",
                                         "--components=secrets"], stdin=subprocess.PIPE)
        proc.stdin.write(self.keyring_password.encode())
        proc.stdin.close()
        wait_for("the keyring on the bus", lambda: self.bus_has("org.freedesktop.secrets"))

    def _start_notifications(self):
        self.notification_log = self.logs / "notifications.calls"
        params = []
        if self.notification_caps is not None:
            params = ["-p", json.dumps({"capabilities": " ".join(self.notification_caps)})]
        self._service("notifications", ["/usr/bin/python3", "-m", "dbusmock", "--template",
                                        "notification_daemon", *params, "-l", str(self.notification_log)])
        wait_for("the notification server on the bus",
                 lambda: self.bus_has("org.freedesktop.Notifications"))

    def close(self):
        self.stop_hosts()
        if self.page:
            self.page.close()
            self.page = None
        while self._services:
            _, proc = self._services.pop()
            end_process(proc)
            if proc.stdout:
                proc.stdout.close()
        if getattr(self, "root", None) and not os.environ.get("TAVELO_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)

    # ---- programs ------------------------------------------------------
    def start_host(self, binary, args=(), env=None):
        """Starts the program in this world; env entries set to None are removed."""
        full = dict(self.env)
        for k, v in (env or {}).items():
            if v is None:
                full.pop(k, None)
            else:
                full[k] = v
        n = len(self._hosts)
        # Started in the home folder, as a desktop starts programs.
        proc = HostProcess([str(binary), *args], self.logs / f"host{n}.out",
                           self.logs / f"host{n}.err", env=full, cwd=self.home)
        self._hosts.append(proc)
        return proc

    def stop_host(self, proc):
        return end_process(proc)

    def stop_hosts(self):
        for proc in self._hosts:
            end_process(proc)
        self._hosts.clear()
        if self.page:
            self.page.forget()

    def run(self, argv, check=True, timeout=20):
        """Runs a client program on this display and bus; returns stdout."""
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise RuntimeError(f"{argv} failed ({r.returncode}): {r.stderr.strip()}")
        return r.stdout

    # ---- windows -------------------------------------------------------
    def windows(self, pid=None):
        """Visible windows of the program's class (optionally of one process)."""
        argv = ["xdotool", "search", "--all", "--onlyvisible", "--classname", f"^{re.escape(WM_CLASS)}$"]
        if pid is not None:
            argv[2:2] = ["--pid", str(pid)]  # with --all: both must hold, not either
        return [int(x) for x in self.run(argv, check=False).split()]

    def managed(self):
        """The windows the window manager manages (_NET_CLIENT_LIST)."""
        return {int(x, 16) for x in re.findall(r"0x[0-9a-f]+", self.xprop("-root", "_NET_CLIENT_LIST"))}

    def wait_window(self, timeout=30.0, pid=None):
        """The X window id of the program's window, once it is mapped and
        managed: a docked XEmbed tray icon is a visible window of the same
        class too."""
        def found():
            managed = self.managed()
            return next((w for w in self.windows(pid) if w in managed), None)
        return wait_for("the program's window", found, timeout)

    def xprop(self, *args):
        return self.run(["xprop", *args], check=False)

    def prop(self, window, name):
        """One property's value as xprop prints it (after the '=' or ':')."""
        out = self.xprop("-id", str(window), name)
        if "not found" in out or "no such atom" in out:
            return None
        return re.split(r"\s*[=:]\s*", out.strip(), maxsplit=1)[1]

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        out = self.run(["xwininfo", "-id", str(window)])

        def field(label):
            return int(re.search(rf"{label}:\s+(-?\d+)", out).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def wait_geometry(self, window, want, timeout=10.0):
        """Waits until `want(geometry)` holds; returns the last geometry."""
        last = []

        def probe():
            last[:] = [self.geometry(window)]
            return want(last[0])
        try:
            wait_for("the window's geometry", probe, timeout)
        except TimeoutError:
            pass
        return last[0]

    def xdotool(self, *args):
        return self.run(["xdotool", *map(str, args)])

    def focus(self, window):
        self.xdotool("windowactivate", "--sync", window)

    def close_window(self, window):
        """Closes the window as a user does: openbox's alt+F4, which sends
        WM_DELETE_WINDOW to the focused window."""
        self.focus(window)
        self.xdotool("key", "--clearmodifiers", "alt+F4")

    def screenshot(self, path):
        self.run(["import", "-window", "root", str(path)])
        return path


class WorldCase(unittest.TestCase):
    """One world shared by the tests of a class; hosts end after each test
    unless a class keeps its own."""

    world_options = {}

    @classmethod
    def setUpClass(cls):
        cls.world = World(**cls.world_options)
        cls.addClassCleanup(cls.world.close)
        cls.world.__enter__()


class RestartingCase(WorldCase):
    """A world whose tests each start the program anew: `start` waits for the
    window and the new index page's report, then loads the class's
    `page_helpers` into it."""

    page_helpers = ""

    def tearDown(self):
        self.world.stop_hosts()

    def start(self, env=None):
        w = self.world
        seen = len([r for r in w.page.reports if r["page"] == "index"])
        host = w.start_host(TAVELO_E2E_BIN, env=env)
        self.window = w.wait_window(pid=host.pid)
        w.page.wait_report("index", count=seen + 1)
        if self.page_helpers:
            w.page.eval(self.page_helpers)
        return host
