"""A private desktop for end-to-end tests: Xvfb, openbox and a session bus, with HOME and XDG_* in
a temporary directory. Everything started here is stopped by its own process id."""

import contextlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


class TestFailure(AssertionError):
    pass


def wait_for(predicate, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise TestFailure(f"timed out after {timeout}s waiting for {what} (last: {last!r})")


def free_port():
    with contextlib.closing(socket.socket(socket.AF_INET, socket.SOCK_STREAM)) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Desktop:
    """With `accessibility`, the session bus starts the accessibility bus's launcher on demand, as on a
    usual desktop. Without, it cannot: the desktop has no accessibility bus, as where at-spi is not
    installed, and so no accessibility to switch on."""

    def __init__(self, accessibility=False, screen="1400x1000", window_manager=True):
        self.accessibility = accessibility
        self.window_manager = window_manager
        self.screen = screen
        self.procs = []
        self.root = tempfile.mkdtemp(prefix="orrely-e2e-")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(self.root, "home"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_STATE_HOME": os.path.join(self.root, "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        }
        for key in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)

    def spawn(self, args, **kw):
        kw.setdefault("env", self.env)
        kw.setdefault("stdin", subprocess.DEVNULL)
        p = subprocess.Popen(args, **kw)
        self.procs.append(p)
        return p

    def start(self):
        # A start that fails (openbox slow to come on a loaded machine) leaves no X server or bus
        # behind: one left running would hold its display number through the later tests.
        try:
            return self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        r, w = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{self.screen}x24", "-nolisten", "tcp"],
                   pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            display = f.readline().strip()
        if not display:
            raise TestFailure("Xvfb did not start")
        self.env["DISPLAY"] = ":" + display
        if self.window_manager:
            self.start_window_manager()
        if not self.accessibility:
            # The user's own service directory comes first: this entry shadows the system's launcher.
            services = os.path.join(self.env["XDG_DATA_HOME"], "dbus-1", "services")
            os.makedirs(services, exist_ok=True)
            with open(os.path.join(services, "org.a11y.Bus.service"), "w", encoding="utf-8") as f:
                f.write("[D-BUS Service]\nName=org.a11y.Bus\nExec=/bin/false\n")
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
        address = bus.stdout.readline().strip()
        if not address:
            raise TestFailure("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        wait_for(lambda: self.run(["xdotool", "getactivewindow"], check=False).returncode in (0, 1), 10, "the X server")
        if self.window_manager:
            # Generous: on a busy machine openbox can take many seconds to announce itself.
            wait_for(self.has_window_manager, 60, "openbox")
        return self

    def start_window_manager(self):
        """openbox, which may also come later than the X server (a desktop without a window manager
        at first)."""
        self.spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def has_window_manager(self):
        """Whether an EWMH window manager has announced itself on the root window."""
        out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout
        return "window id #" in out

    def run(self, args, check=True, timeout=20):
        p = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and p.returncode != 0:
            raise TestFailure(f"{args} failed ({p.returncode}): {p.stderr.strip()}")
        return p

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    # X11 helpers (xdotool) ------------------------------------------------------------------
    def windows_of(self, pid, visible_only=True):
        args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--pid", str(pid)]
        out = self.run(args, check=False).stdout.split()
        return [w for w in out if w]

    def geometry(self, window):
        out = self.run(["xdotool", "getwindowgeometry", window]).stdout
        m = re.search(r"Geometry: (\d+)x(\d+)", out)
        return (int(m.group(1)), int(m.group(2))) if m else None

    def active_window(self):
        return self.run(["xdotool", "getactivewindow"], check=False).stdout.strip()

    def close_window(self, window, timeout=15):
        """Closes the window as a user would: Alt+F4, which openbox turns into a close request for
        the active window. Retried until the window is gone from view, since under load the
        activation may not have landed when the key arrives."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.run(["xdotool", "windowactivate", "--sync", window], check=False, timeout=5)
            try:
                wait_for(lambda: self.active_window() == window, 3, "the window to be active")
            except TestFailure:
                continue
            self.run(["xdotool", "key", "alt+F4"])
            try:
                wait_for(lambda: not self.is_viewable(window), 3, "the window to close")
                return
            except TestFailure:
                continue
        raise TestFailure(f"window {window} did not close")

    def is_viewable(self, window):
        out = self.run(["xwininfo", "-id", window], check=False).stdout
        return "Map State: IsViewable" in out

    # D-Bus helpers (gdbus) ------------------------------------------------------------------
    def gdbus(self, *args, check=True):
        return self.run(["gdbus", "call", "--session"] + list(args), check=check).stdout

    def bus_name_of_pid(self, pid):
        names = re.findall(r"'(:[0-9.]+)'", self.gdbus("--dest", "org.freedesktop.DBus", "--object-path",
                                                        "/org/freedesktop/DBus", "--method",
                                                        "org.freedesktop.DBus.ListNames"))
        for name in names:
            # Names come and go meanwhile: a vanished one simply does not match.
            out = self.gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                             "org.freedesktop.DBus.GetConnectionUnixProcessID", name, check=False)
            m = re.search(r"\(uint32 (\d+),\)", out)
            if m and int(m.group(1)) == pid:
                return name
        return None

    def tray_menu(self, pid):
        """(bus name, menu object path) of the tray icon that process exports."""
        name = self.bus_name_of_pid(pid)
        if not name:
            return None
        root = "/org/ayatana/NotificationItem"
        intro = self.run(["gdbus", "introspect", "--session", "--dest", name, "--object-path", root],
                         check=False).stdout
        nodes = [n for n in re.findall(r"node (\S+) \{", intro) if not n.startswith("/")]
        if not nodes:
            return None
        item = f"{root}/{nodes[0]}"
        menu = self.gdbus("--dest", name, "--object-path", item, "--method", "org.freedesktop.DBus.Properties.Get",
                          "org.kde.StatusNotifierItem", "Menu")
        m = re.search(r"objectpath '([^']+)'", menu)
        return (name, m.group(1)) if m else None

    def tray_item(self, pid, label):
        """(bus name, menu object path, item id, menu layout) of the tray menu's item `label`."""
        name, path = wait_for(lambda: self.tray_menu(pid), 10, "the tray menu on the session bus")
        layout = self.gdbus("--dest", name, "--object-path", path, "--method", "com.canonical.dbusmenu.GetLayout",
                            "--", "0", "-1", "[]")
        m = re.search(r"\((\d+), \{[^}]*'label': <'" + re.escape(label) + "'>", layout)
        if not m:
            raise TestFailure(f"no tray item {label!r} in {layout}")
        return name, path, m.group(1), layout

    def click_found_tray_item(self, item, check=True):
        """Clicks an item tray_item found: a single call, for a test that stamps the moment of the click."""
        name, path, item_id, _ = item
        return self.gdbus("--dest", name, "--object-path", path, "--method", "com.canonical.dbusmenu.Event", item_id,
                          "clicked", '<"">', "0", check=check)

    def click_tray_item(self, pid, label):
        item = self.tray_item(pid, label)
        self.click_found_tray_item(item)
        return item[3]


class WebDriver:
    """Just enough of the W3C WebDriver protocol, attached to an application's inspector server."""

    def __init__(self, desktop, inspector_port):
        self.port = free_port()
        self.proc = desktop.spawn(["WebKitWebDriver", f"--port={self.port}", f"--target=127.0.0.1:{inspector_port}"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_for(self._ready, 15, "WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {}}}
        self.session = self.request("POST", "/session", caps, timeout=30)["sessionId"]

    def _ready(self):
        try:
            return self.request("GET", "/status", timeout=2).get("ready")
        except (OSError, urllib.error.URLError):
            return False

    def request(self, method, path, body=None, timeout=20):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise TestFailure(f"WebDriver {method} {path}: {e.code} {e.read()[:500]!r}")

    def s(self, method, path, body=None, timeout=20):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)

    def execute(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=30)
