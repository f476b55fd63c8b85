#!/usr/bin/env python3
"""The application started for real as a Wayland client of a headless compositor (sway, KWin or
GNOME Shell), whose process is then killed while a window of another application is in front: that
window's span is stored up to the moment, and standard error says so. GTK ends the process by itself
as soon as its own connection breaks, so this is what shows that the span is saved before it can. On
GNOME the application runs as the Shell's user in its session, and the window is watched through
Orrely's extension from the second login on.

Usage: compositor_lost_e2e.py <orrely executable> sway|kwin|gnome"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import BUNDLE, check  # noqa: E402
from harness import Desktop, TestFailure, wait_for  # noqa: E402
from presence_e2e import all_spans, blank_spans, day_total_matches, now_utc, spans  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
NOBODY = 65534


def as_nobody(args):
    """Compositors refuse to run as root (sway) or want a user session of their own."""
    if os.geteuid() != 0:
        return args
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--pdeathsig", "KILL"] + args


class Compositor:
    def __init__(self, kind, desktop):
        self.kind = kind
        self.desktop = desktop
        self.runtime = tempfile.mkdtemp(prefix=f"orrely-{kind}-")
        self.log = open(os.path.join(self.runtime, "compositor.log"), "w")
        self.proc = None
        self.name = None
        self.bus = None

    def base_env(self):
        return {"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": self.runtime, "HOME": self.runtime}

    def own_bus(self, env, user=False):
        args = ["dbus-daemon", "--session", "--nofork", "--print-address=1"]
        if user:
            # A bus of the compositor's user that this test's clients (root) may use too.
            conf = tempfile.mktemp(suffix=".conf", dir=self.runtime)
            with open(conf, "w") as f:
                f.write("<busconfig><type>session</type><listen>unix:tmpdir=" + self.runtime + "</listen>"
                        "<auth>EXTERNAL</auth><standard_session_servicedirs/><policy context=\"default\">"
                        "<allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
            os.chmod(conf, 0o644)
            args = ["dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"]
        p = self.desktop.spawn(as_nobody(args) if user else args, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        address = p.stdout.readline().strip()
        if not address:
            raise TestFailure("dbus-daemon did not start")
        return address

    def start(self):
        if self.kind == "sway":
            os.chown(self.runtime, NOBODY, NOBODY) if os.geteuid() == 0 else None
            with open(os.path.join(self.runtime, "config"), "w") as f:
                f.write("xwayland disable\n")
            env = dict(self.base_env(), WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
            self.proc = self.desktop.spawn(as_nobody(["sway", "-c", os.path.join(self.runtime, "config")]), env=env,
                                           stdout=self.log, stderr=subprocess.STDOUT)
            self.name = wait_for(lambda: next((n for n in os.listdir(self.runtime)
                                               if n.startswith("wayland-") and "." not in n), None), 30, "sway")
            self.bus = self.own_bus(dict(self.base_env()))
            self.desktop_name = "sway"
        elif self.kind == "kwin":
            binary = os.path.join(self.runtime, "kwin_wayland")
            shutil.copy("/usr/bin/kwin_wayland", binary)  # the installed one carries capabilities
            self.bus = self.own_bus(dict(self.base_env()))
            self.name = "orrely-kwin"
            # KWIN_WAYLAND_NO_PERMISSION_CHECKS lets a test's client stand for a user's pointer and keys
            # (the fake-input protocol, kwin_input.py).
            env = dict(self.base_env(), DBUS_SESSION_BUS_ADDRESS=self.bus, KWIN_COMPOSE="Q", KDE_FULL_SESSION="true",
                       XDG_CURRENT_DESKTOP="KDE", XDG_SESSION_TYPE="wayland", QT_QPA_PLATFORM="wayland",
                       KWIN_WAYLAND_NO_PERMISSION_CHECKS="1")
            self.proc = self.desktop.spawn([binary, "--virtual", "--no-lockscreen", "--no-kactivities", "--socket",
                                            self.name, "--width", "1280", "--height", "800"], env=env,
                                           stdout=self.log, stderr=subprocess.STDOUT)
            wait_for(lambda: os.path.exists(os.path.join(self.runtime, self.name)), 60, "KWin")
            self.desktop_name = "KDE"
        else:
            home = os.path.join(self.runtime, "home")
            for d in (".local/share", ".config", ".cache"):
                os.makedirs(os.path.join(home, d), exist_ok=True)
            if os.geteuid() == 0:
                for base, dirs, files in os.walk(self.runtime):
                    for n in dirs + files:
                        os.lchown(os.path.join(base, n), NOBODY, NOBODY)
                os.chown(self.runtime, NOBODY, NOBODY)
            env = dict(self.base_env(), HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                       XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="GNOME")
            self.bus = self.own_bus(env, user=True)
            system_bus = self.own_bus(env, user=True)
            if os.geteuid() == 0:
                for base, dirs, files in os.walk(self.runtime):
                    for n in dirs + files:
                        os.lchown(os.path.join(base, n), NOBODY, NOBODY)
            env.update(DBUS_SESSION_BUS_ADDRESS=self.bus, DBUS_SYSTEM_BUS_ADDRESS=system_bus)
            self.name = "orrely-gnome"
            self.user_env = env
            self.start_shell()
            self.desktop_name = "GNOME"
        return self

    def start_shell(self):
        env = self.user_env
        self.proc = self.desktop.spawn(as_nobody(["gnome-shell", "--headless", "--wayland", "--no-x11",
                                                  "--virtual-monitor", "1280x800", "--wayland-display", self.name]),
                                       env=env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        wait_for(lambda: subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
             "--method", "org.freedesktop.DBus.Properties.Get", "org.gnome.Shell", "ShellVersion"],
            env=dict(env), capture_output=True).returncode == 0, 90, "GNOME Shell")

    def as_user(self, args, **kw):
        """A program in the Shell's session as its user, with its home, settings and buses."""
        env = dict(self.user_env, WAYLAND_DISPLAY=self.name, GDK_BACKEND="wayland", LANG="C.UTF-8",
                   WEBKIT_DISABLE_COMPOSITING_MODE="1", NO_AT_BRIDGE="1")
        return self.desktop.spawn(as_nobody(args), env=env, **kw)

    def client_env(self):
        return {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.name, "GDK_BACKEND": "wayland",
                "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": self.desktop_name,
                "DBUS_SESSION_BUS_ADDRESS": self.bus}

    def kill(self):
        os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait(10)

    def stop(self):
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


HELPER = "activate-helper@orrely.test"


def check_saved_at_loss(kind, db_path, log_path, code, lost_at):
    """What the application left when the compositor went away at `lost_at`: the probe window's span
    stored up to that moment, nothing for the time only Orrely's own window was in front, and day
    totals that agree with the spans."""
    log = open(log_path, encoding="utf-8", errors="replace").read()
    check("was lost; the current activity was saved up to now" in log,
          f"standard error says the open span was saved ({log[-800:]!r})")
    check(code == 1, f"the application ends with status 1 ({code})")
    probe = spans(db_path, "probe-lost")
    check(len(probe) == 1 and probe[0][2] >= 6, f"the probe window's span ({probe})")
    f, t, s = probe[0]
    check(abs((t - lost_at).total_seconds()) <= 2, f"stored up to the loss ({t.isoformat()}, lost {lost_at.isoformat()})")
    stored = all_spans(db_path)
    check(stored[-1][0] == "probe-lost", f"nothing is stored after the probe window ({stored})")
    check(blank_spans(db_path) == 0, f"no span without title, application and identifier ({stored})")
    totals, stored_sum = day_total_matches(db_path)
    check(totals == stored_sum, f"the day total agrees with the stored spans ({totals} s, {stored_sum} s)")
    journal = os.path.join(os.path.dirname(db_path), ".open-span")
    check(not os.path.exists(journal), "no open span is left for the next start: it was stored")
    print(f"{kind}: stored {[(title, app, round(sec, 2)) for title, app, _, _, sec in stored]}")
    print(f"{kind}: compositor killed at {lost_at.isoformat()}; probe-lost stored {s:.1f} s, {f.isoformat()} to {t.isoformat()}")


def log_in_with_extension(compositor, binary, also=()):
    """Orrely's first start in the Shell's session installs its extension; the test's window extension
    (and the extensions named in `also`) are added and the Shell restarts (the next login), which then
    runs them all."""
    home = compositor.user_env["HOME"]
    data = compositor.user_env["XDG_DATA_HOME"]
    first_log = os.path.join(compositor.runtime, "first.log")
    first = compositor.as_user([binary], stdout=open(first_log, "w"), stderr=subprocess.STDOUT)
    wait_for(lambda: "extension is installed" in open(first_log, errors="replace").read(), 60,
             "the extension installed at the first start")
    time.sleep(3)
    first.send_signal(signal.SIGTERM)
    first.wait(30)
    helper = os.path.join(data, "gnome-shell", "extensions", HELPER)
    os.makedirs(helper, exist_ok=True)
    for name in ("metadata.json", "extension.js"):
        shutil.copy(os.path.join(HERE, "..", "gnome", "activate-helper", name), helper)
    if os.geteuid() == 0:
        for base, dirs, files in os.walk(home):
            for n in dirs + files:
                os.lchown(os.path.join(base, n), NOBODY, NOBODY)
    listed = compositor.as_user(["gsettings", "get", "org.gnome.shell", "enabled-extensions"],
                                stdout=subprocess.PIPE, text=True)
    enabled = listed.communicate(timeout=20)[0].strip()
    enabled = enabled.replace("@as ", "").strip("[]").strip()
    value = "[" + (enabled + ", " if enabled else "") + ", ".join(f"'{uuid}'" for uuid in (HELPER,) + tuple(also)) + "]"
    check(compositor.as_user(["gsettings", "set", "org.gnome.shell", "enabled-extensions", value]).wait(20) == 0,
          f"the test's helper is enabled ({value})")
    compositor.kill()  # the next login
    compositor.start_shell()


def bring_to_front(compositor, title):
    """The window titled `title` is focused by the test's helper extension, as a click would."""
    wait_for(lambda: "true" in subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/test/orrely/Activate",
         "--method", "test.orrely.Activate.Activate", title],
        env=compositor.user_env, capture_output=True, text=True).stdout, 20, f"the window {title} in front")


def start_in_session(compositor, binary, said):
    """The application in the Shell's session, once it has said `said` and made its database:
    (application, its log, database path)."""
    log_path = os.path.join(compositor.runtime, "app.log")
    app = compositor.as_user([binary], stdout=open(log_path, "w"), stderr=subprocess.STDOUT)
    wait_for(lambda: said in open(log_path, errors="replace").read(), 60, f"the application saying {said!r}")
    db_path = os.path.join(compositor.user_env["XDG_DATA_HOME"], BUNDLE, ".sqlite3")
    wait_for(lambda: os.path.exists(db_path), 60, "the database")
    time.sleep(5)
    return app, log_path, db_path


def show_in_front(compositor, title):
    """A probe window titled `title`, in front."""
    client = compositor.as_user(["/usr/bin/python3", os.path.join(HERE, "..", "wayland", "wayland_client.py"),
                                 "orrely-probe", title], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
    check(client.stdout.readline().strip() == "ready", "the probe window is shown")
    bring_to_front(compositor, title)
    return client


def run_gnome(binary):
    """Orrely in the Shell's session as its user, as on a desktop: the first start installs its
    extension, which the Shell loads at the next login; then a focused window's span is open when
    the Shell is killed."""
    desktop = Desktop()
    compositor = Compositor("gnome", desktop)
    try:
        compositor.start()
        log_in_with_extension(compositor, binary)
        app, log_path, db_path = start_in_session(compositor, binary, "window capture: Wayland (GNOME Shell extension)")
        client = show_in_front(compositor, "probe-lost")
        time.sleep(8)
        lost_at = now_utc()
        compositor.kill()
        code = app.wait(30)
        check_saved_at_loss("gnome", db_path, log_path, code, lost_at)
        client.kill()
    finally:
        desktop.stop()
        compositor.stop()


def run(binary, kind):
    desktop = Desktop()  # its temporary HOME and XDG_* directories only: no X server
    compositor = Compositor(kind, desktop)
    try:
        compositor.start()
        env = dict(desktop.env)
        env.pop("DISPLAY", None)
        env.update(compositor.client_env())
        log_path = os.path.join(desktop.root, "app.log")
        app = desktop.spawn([binary], env=env, stdout=open(log_path, "w"), stderr=subprocess.STDOUT)
        db_path = os.path.join(env["XDG_DATA_HOME"], BUNDLE, ".sqlite3")
        wait_for(lambda: os.path.exists(db_path), 60, "the database")
        time.sleep(5)  # the window and the tracker come up
        check(app.poll() is None, "the application runs on the compositor")
        # A window of another application in front (sway and KWin focus a new window).
        client = desktop.spawn(["/usr/bin/python3", os.path.join(HERE, "..", "wayland", "wayland_client.py"),
                                "orrely-probe", "probe-lost"], env=dict(env, PATH="/usr/bin:/bin"),
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        check(client.stdout.readline().strip() == "ready", "the probe window is shown")
        time.sleep(8)
        lost_at = now_utc()
        compositor.kill()
        code = app.wait(30)
        check_saved_at_loss(kind, db_path, log_path, code, lost_at)
        client.kill()
    finally:
        desktop.stop()
        compositor.stop()


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in ("sway", "kwin", "gnome"):
        sys.exit(__doc__)
    try:
        run_gnome(sys.argv[1]) if sys.argv[2] == "gnome" else run(sys.argv[1], sys.argv[2])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
