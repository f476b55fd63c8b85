#!/usr/bin/env python3
"""A second launch brings the running window to the front on a real Wayland compositor (sway, KWin or
GNOME Shell), where there may be no tray icon to open it from.

A launcher stand-in (a GTK window that has the focus) gets an activation token from the compositor
as docks and menus do, and the launch runs with it in XDG_ACTIVATION_TOKEN: the first launch (its new
window must have the focus) and then second launches. The running
Orrely must then have the focus, whether its window was closed (hidden) or only behind the
launcher, and keep it. Without a token the window at least asks for attention (GNOME's "is ready",
KWin's task bar entry); sway 1.7 offers no way to ask without a valid token.

Usage: activation_e2e.py <orrely executable> sway|kwin|gnome"""
import glob
import json
import os
import select
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import BUNDLE, check  # noqa: E402
from compositor_lost_e2e import HELPER, NOBODY, Compositor, as_nobody  # noqa: E402
from harness import Desktop, TestFailure, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Orrely"
LAUNCHER = "orrely-test-launcher"
# The measure: which window has the focus this long after the second launch ended.
SETTLE = 3.0


def read_line(proc, timeout, what):
    """A line of a helper's output, or a failure that says what did not come."""
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    if not ready:
        raise TestFailure(f"timed out after {timeout}s waiting for {what}")
    return proc.stdout.readline().strip()


class Sway:
    def __init__(self, compositor):
        self.compositor = compositor

    def setup(self):
        # The default only marks an activated window urgent, even with a valid token.
        self.msg("focus_on_window_activation focus")

    def msg(self, *args, check=True):
        sock = glob.glob(os.path.join(self.compositor.runtime, "sway-ipc.*.sock"))[0]
        p = subprocess.run(["swaymsg", "-s", sock] + list(args), capture_output=True, text=True, timeout=20)
        if check and p.returncode != 0:
            raise TestFailure(f"swaymsg {args}: {p.stdout} {p.stderr}")
        return p.stdout

    def views(self):
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(self.msg("-t", "get_tree", "-r")))
        return found

    def focused(self):
        return next((v.get("name") or "" for v in self.views() if v.get("focused")), "")

    def shown(self, title):
        return any(v.get("name") == title for v in self.views())

    def activate(self, title):
        self.msg(f'[title="^{title}$"] focus', check=False)  # no such window yet: the caller asks again

    def close(self, title):
        self.msg(f'[title="^{title}$"] kill')

    def give_input(self, env):
        # wlroots accepts a token request only with the serial of a real input event.
        subprocess.run(["wtype", "-k", "Shift_L"], env=env, check=True, timeout=20)
        return True

    def wants_attention(self, title):
        return any(v.get("name") == title and v.get("urgent") for v in self.views())


class KWin:
    """KWin is asked through one-shot scripts; what a script finds comes back over the bus to an
    object of this process."""

    def __init__(self, compositor):
        self.compositor = compositor
        self.count = 0

    def setup(self):
        from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.compositor.bus, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        node = Gio.DBusNodeInfo.new_for_xml(
            "<node><interface name='test.orrely.Report'><method name='Say'><arg type='s' direction='in'/>"
            "</method></interface></node>")
        self.answers = []

        def on_call(conn, sender, path, iface, method, params, invocation):
            self.answers.append(params.unpack()[0])
            invocation.return_value(None)
        self.bus.register_object("/report", node.interfaces[0], on_call, None, None)

    def script(self, body):
        self.count += 1
        name = f"orrely-activation-{self.count}"
        path = os.path.join(self.compositor.runtime, name + ".js")
        with open(path, "w") as f:
            f.write(body)
        out = self.call("/Scripting", "org.kde.kwin.Scripting.loadScript", path, name)
        script_id = out.strip("() ,\n").split()[-1]
        self.call("/" + script_id, "org.kde.kwin.Script.run")

    def call(self, path, method, *args):
        p = subprocess.run(["gdbus", "call", "--address", self.compositor.bus, "--dest", "org.kde.KWin",
                            "--object-path", path, "--method", method] + list(args),
                           capture_output=True, text=True, timeout=30)
        if p.returncode != 0:
            raise TestFailure(f"KWin {method}: {p.stderr.strip()}")
        return p.stdout

    def ask(self, expression):
        self.answers.clear()
        me = self.bus.get_unique_name()
        self.script(f'callDBus("{me}", "/report", "test.orrely.Report", "Say", String({expression}));\n')
        context = self.GLib.MainContext.default()
        deadline = time.monotonic() + 20
        while not self.answers and time.monotonic() < deadline:
            context.iteration(False)
            time.sleep(0.02)
        if not self.answers:
            raise TestFailure(f"KWin did not answer {expression}")
        return self.answers[0]

    def on_window(self, title, action):
        self.script("var cs = workspace.clientList();\nfor (var i = 0; i < cs.length; ++i) {\n"
                    f"  var c = cs[i];\n  if (c.caption === {json.dumps(title)}) {{ {action} break; }}\n}}\n")

    def focused(self):
        return self.ask("workspace.activeClient ? workspace.activeClient.caption : ''")

    def shown(self, title):
        return self.ask(f"workspace.clientList().some(function (c) {{ return c.caption === {json.dumps(title)}; }})") \
            == "true"

    def activate(self, title):
        self.on_window(title, "workspace.activeClient = c;")

    def close(self, title):
        self.on_window(title, "c.closeWindow();")

    def give_input(self, env):
        return False  # KWin grants tokens to the active window without looking at input

    def wants_attention(self, title):
        return self.ask(f"workspace.clientList().some(function (c) {{ return c.caption === {json.dumps(title)} "
                        "&& c.demandsAttention; })") == "true"


class Gnome:
    """Through the test's helper extension in the Shell; key presses through Mutter's remote desktop
    interface, as a user's."""

    def __init__(self, compositor):
        self.compositor = compositor

    def setup(self):
        from gi.repository import Gio, GLib
        self.GLib = GLib
        # The session lasts as long as this connection.
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.compositor.bus, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        reply = self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                   "org.gnome.Mutter.RemoteDesktop", "CreateSession", None,
                                   GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, 20000, None)
        self.session = reply.unpack()[0]
        self.remote("Start")

    def remote(self, method, parameters=None):
        from gi.repository import Gio
        self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", self.session, "org.gnome.Mutter.RemoteDesktop.Session",
                           method, parameters, None, Gio.DBusCallFlags.NONE, 20000, None)

    def helper(self, method, *args):
        p = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                            "/test/orrely/Activate", "--method", "test.orrely.Activate." + method] + list(args),
                           env=self.compositor.user_env, capture_output=True, text=True, timeout=20)
        if p.returncode != 0:
            raise TestFailure(f"helper {method}: {p.stderr.strip()}")
        return p.stdout.strip()

    def focused(self):
        return self.helper("Focused")[2:-3]  # ('title',)

    def shown(self, title):
        return "true" in self.helper("Shown", title)

    def activate(self, title):
        self.helper("Activate", title)

    def close(self, title):
        self.helper("Close", title)

    def give_input(self, env):
        # Mutter grants a token that brings another window to the front only with the serial of a
        # key press (or click) in the requesting window.
        for pressed in (True, False):
            self.remote("NotifyKeyboardKeysym", self.GLib.Variant("(ub)", (0xffe1, pressed)))  # Shift_L
        return True

    def wants_attention(self, title):
        return "true" in self.helper("DemandsAttention", title)


def start_gnome(compositor):
    """The Shell with the test's helper extension enabled from its start."""
    compositor.start()
    data = compositor.user_env["XDG_DATA_HOME"]
    helper = os.path.join(data, "gnome-shell", "extensions", HELPER)
    os.makedirs(helper, exist_ok=True)
    for name in ("metadata.json", "extension.js"):
        shutil.copy(os.path.join(HERE, "..", "gnome", "activate-helper", name), helper)
    if os.geteuid() == 0:
        for base, dirs, files in os.walk(compositor.user_env["HOME"]):
            for n in dirs + files:
                os.lchown(os.path.join(base, n), NOBODY, NOBODY)
    check(compositor.as_user(["gsettings", "set", "org.gnome.shell", "enabled-extensions", f"['{HELPER}']"]).wait(20)
          == 0, "the test's helper extension is enabled")
    compositor.kill()  # the next login loads it
    compositor.start_shell()


def run(binary, kind):
    desktop = Desktop()  # its temporary HOME and XDG_* directories only: no X server
    compositor = Compositor(kind, desktop)
    procs = []
    try:
        if kind == "gnome":
            start_gnome(compositor)
            env = dict(compositor.user_env, WAYLAND_DISPLAY=compositor.name, GDK_BACKEND="wayland",
                       LANG="C.UTF-8", WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1")

            def spawn(args, **kw):
                return desktop.spawn(as_nobody(args), env=kw.pop("env", env), **kw)
            desk = Gnome(compositor)
        else:
            compositor.start()
            env = dict(desktop.env)
            env.pop("DISPLAY", None)
            env.update(compositor.client_env())

            def spawn(args, **kw):
                return desktop.spawn(args, env=kw.pop("env", env), **kw)
            desk = (Sway if kind == "sway" else KWin)(compositor)
        desk.setup()

        launcher = spawn(["/usr/bin/python3", os.path.join(HERE, "..", "wayland", "wayland_client.py"), LAUNCHER,
                          LAUNCHER], env=dict(env, PATH="/usr/bin:/bin"), stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        check(read_line(launcher, 60, "the launcher window") == "ready", "the launcher window is shown")

        def launcher_in_front():
            # Asked again until it holds: a window just shown may not be known to the compositor yet.
            wait_for(lambda: desk.activate(LAUNCHER) or desk.focused() == LAUNCHER, 20, "the launcher in front",
                     interval=0.5)
            # The first key may come before the compositor has told the client of its keyboard: again
            # until one arrives.
            for attempt in range(20):
                if not desk.give_input(env):
                    return
                if select.select([launcher.stdout], [], [], 1.0)[0]:
                    check(launcher.stdout.readline().strip() == "input", "the launcher saw a key press")
                    return
            raise TestFailure("the launcher saw no key press")

        def token():
            launcher.stdin.write("token\n")
            launcher.stdin.flush()
            line = read_line(launcher, 30, "the token")
            while line == "input":  # a key press the loop above sent once more
                line = launcher.stdout.readline().strip()
            return line

        # The first launch, from the launcher too: its own token brings its new window to the front.
        launcher_in_front()
        first_token = token()
        log_path = os.path.join(compositor.runtime, "app.log")
        log = open(log_path, "w")
        if os.geteuid() == 0 and kind == "gnome":
            os.chown(log_path, NOBODY, NOBODY)
        app = spawn([binary], env=dict(env, XDG_ACTIVATION_TOKEN=first_token), stdout=log, stderr=subprocess.STDOUT)
        data = env["XDG_DATA_HOME"]
        wait_for(lambda: os.path.exists(os.path.join(data, BUNDLE, ".sqlite3")), 60, "the database")
        wait_for(lambda: desk.shown(TITLE), 60, "Orrely's window")
        time.sleep(SETTLE)
        focused = desk.focused()
        print(f"{kind}: first launch with a token: focused {SETTLE} s after its window appeared: {focused!r}",
              flush=True)
        first_failure = None if focused == TITLE else f"first launch with a token: {focused!r} has the focus"

        def second_launch(extra):
            second = subprocess.run(as_nobody([binary]) if kind == "gnome" else [binary], env=dict(env, **extra),
                                    capture_output=True, text=True, timeout=60)
            check(second.returncode == 0 and "already running" in second.stderr,
                  f"the second launch ends with status 0 ({second.returncode}, {second.stderr.strip()!r})")

        # Every case runs (the table is the report); the failures are told at the end.
        failures = [first_failure] if first_failure else []
        for token_given in (True, False):
            for case in ("closed", "behind"):
                if case == "closed":
                    desk.close(TITLE)
                    wait_for(lambda: not desk.shown(TITLE), 20, "Orrely's window to hide")
                launcher_in_front()
                extra = {}
                if token_given:
                    extra["XDG_ACTIVATION_TOKEN"] = token()
                    check(extra["XDG_ACTIVATION_TOKEN"] != "", "the launcher got a token")
                second_launch(extra)
                time.sleep(SETTLE)
                focused = desk.focused()
                attention = desk.wants_attention(TITLE)
                print(f"{kind}: window {case}, {'a token' if token_given else 'no token'}: focused {SETTLE} s "
                      f"after the second launch: {focused!r}; Orrely wants attention: {attention}", flush=True)
                if token_given and focused != TITLE:
                    failures.append(f"window {case}, with a token: {focused!r} has the focus, not Orrely")
                # Sway 1.7 ignores an activation without a valid token (the one GTK asks for itself is
                # refused: no input of Orrely's backs it); it focuses a window that is mapped anew.
                if not token_given and kind != "sway" and focused != TITLE and not attention:
                    failures.append(f"window {case}, no token: Orrely's window neither has the focus nor asks "
                                    "for attention")
        if failures:
            raise TestFailure("; ".join(failures))
        check(app.poll() is None, "Orrely runs on")
        log.flush()
        output = open(log_path, errors="replace").read()
        check("CRITICAL" not in output and "Gdk-WARNING" not in output and "Gtk-WARNING" not in output,
              f"no GLib, GDK or GTK warning on the way ({output[-800:]!r})")
        launcher.stdin.close()
    except Exception:
        path = os.path.join(compositor.runtime, "app.log")
        if os.path.exists(path):
            sys.stderr.write("--- application output ---\n" + open(path, errors="replace").read()[-3000:] + "\n")
        raise
    finally:
        desktop.stop()
        compositor.stop()


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in ("sway", "kwin", "gnome"):
        sys.exit(__doc__)
    try:
        run(sys.argv[1], sys.argv[2])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
