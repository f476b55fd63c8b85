#!/usr/bin/env python3
"""How the application ends where there is no tray, no click and no display.

  quit_action:  the desktop entry's "Quit" action, launched through GIO's launcher code as a dock or
                GNOME's app grid does: the running instance (started with arguments it ignores) ends
                with status 0, its open span stored up to the Quit, within the 5 s bound; the action's
                own process exits 0.
  quit_none:    the same action with no instance running exits 0 and creates nothing: no data
                directory, no cache, no database.
  failed_start: a start that fails (a database of a newer version) shows its message; SIGTERM, SIGHUP
                and SIGINT each end it with the failed start's status 101, as does a SIGTERM that came
                while the start was still under way.
  no_display:   no display server to reach (a Wayland display that names no compositor, none at all, an
                X display with no server): one line saying what was tried, and status 101.
  quit_starting: 'orrely --quit' 0.1 to 0.5 s after a launch, while the start is under way (made to
                stand still for 1.5 s): it waits for the start, the instance then ends with status 0 as
                soon as its start is through, with its database closed and nothing left open (a window
                in front during the start is not recorded), and only then does 'orrely --quit' exit 0.
  quit_nobus:   no session bus to reach (no address, nothing in the runtime directory) while an X
                display is there: 'orrely --quit' exits 1 with its line, and neither it nor a second
                launch beside a running instance starts a bus daemon or creates ~/.dbus.
  failed_second: a second launch while a failed start's message is shown brings that message to the
                front and says that Orrely could not start (status 1), never that a window is shown.
  display_env:  empty XDG_RUNTIME_DIR, WAYLAND_DISPLAY and GDK_BACKEND beside a live X display and a
                live headless sway: the start gets past the display check exactly where a plain GTK 3
                program opens its display, and otherwise ends with one line and status 101.

Usage: lifecycle_e2e.py <orrely executable> <packaging/net.zennary.Orrely.desktop> quit_action|quit_none|failed_start|no_display|quit_starting|quit_nobus|failed_second|display_env"""
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import BUNDLE, check  # noqa: E402
from harness import Desktop, TestFailure, wait_for  # noqa: E402
from presence_e2e import all_spans, day_total_matches, now_utc, open_probe, spans, start  # noqa: E402
from session_end_e2e import catches, journal_of  # noqa: E402

FAILURE_TITLE = "Orrely could not start"

# Launches a desktop entry's action as GIO does for launchers, then waits for the program it started:
# GLib hands that program to init through a second fork, so this process takes it back as a
# subreaper. Prints the program's exit status.
LAUNCHER = r"""
import ctypes, os, sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
if info is None or sys.argv[2] not in info.list_actions():
    sys.exit("no action " + sys.argv[2])
info.launch_action(sys.argv[2], None)
while True:
    try:
        pid, status = os.wait()
    except ChildProcessError:
        sys.exit("the action started nothing")
    print(os.waitstatus_to_exitcode(status), flush=True)
    break
"""


def entry_for(desktop, packaged, binary):
    """The packaged desktop entry, its Exec lines pointing at the built executable."""
    lines = []
    with open(packaged, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("Exec=orrely"):
                line = 'Exec="' + binary + '"' + line[len("Exec=orrely"):]
            lines.append(line)
    path = os.path.join(desktop.root, "orrely-under-test.desktop")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return path


def launch_action(desktop, entry, action):
    """Returns (exit status of the action's program, seconds since the launch when it ended)."""
    t0 = time.monotonic()
    p = subprocess.run(["/usr/bin/python3", "-c", LAUNCHER, entry, action], env=desktop.env, capture_output=True,
                       text=True, timeout=90)
    if p.returncode != 0:
        raise TestFailure(f"launching the action {action!r} failed: {p.stderr.strip()}")
    return int(p.stdout.strip()), time.monotonic() - t0


def run_quit_action(binary, packaged):
    desktop = Desktop().start()
    try:
        entry = entry_for(desktop, packaged, binary)
        log_path = os.path.join(desktop.root, "app.log")
        # Arguments other than "--quit" change nothing: this instance starts and runs as any other.
        log = open(log_path, "w")
        app = desktop.spawn([binary, "--version", "extra"], env=dict(desktop.env), stdout=log,
                            stderr=subprocess.STDOUT)
        wait_for(lambda: desktop.windows_of(app.pid), 60, "the main window")
        db_path = os.path.join(desktop.env["XDG_DATA_HOME"], BUNDLE, ".sqlite3")
        wait_for(lambda: os.path.exists(db_path), 10, "the database")
        title = "probe-quit-action"
        probe, _ = open_probe(desktop, title)
        shown_at = now_utc()
        time.sleep(10)  # the window's time in front: what the stored span must hold
        launched_at = now_utc()
        status, _ = launch_action(desktop, entry, "Quit")
        code = app.wait(30)
        ended_at = now_utc()
        check(status == 0, f"the launcher's Quit action exits 0 ({status})")
        check(code == 0, f"the running instance ends as at Quit ({code})")
        stored = spans(db_path, title)
        check(len(stored) == 1, f"the open span is stored once ({stored})")
        f, t, s = stored[0]
        check(abs((f - shown_at).total_seconds()) <= 2, f"from the window's arrival ({f.isoformat()}, {shown_at.isoformat()})")
        # Between the launch and the Quit: the launcher and the action's own process start (about a
        # second on a busy machine).
        check(0 <= (t - launched_at).total_seconds() <= 5,
              f"up to the Quit ({t.isoformat()}, launched {launched_at.isoformat()})")
        took = (ended_at - t).total_seconds()
        check(took <= 5.0, f"the instance ends within 5 s of the Quit ({took:.2f} s)")
        totals, stored_sum = day_total_matches(db_path)
        check(totals == stored_sum, f"the day total agrees with the stored spans ({totals} s, {stored_sum} s)")
        check(not os.path.exists(journal_of(db_path)), "no open span is left for the next start")
        print(f"quit_action: {title} stored {s:.1f} s, the instance ended {took:.2f} s after the Quit with status "
              f"{code}; the action exited {status}")
        probe.terminate()
    except Exception:
        if os.path.exists(os.path.join(desktop.root, "app.log")):
            sys.stderr.write("--- application output ---\n" + open(os.path.join(desktop.root, "app.log")).read()[-3000:])
        raise
    finally:
        desktop.stop()


def tree(root):
    """Every path under `root` but the window manager's own (openbox writes its log when it likes)."""
    paths = (os.path.relpath(os.path.join(d, n), root) for d, dirs, files in os.walk(root) for n in dirs + files)
    return sorted(p for p in paths if not p.startswith("openbox"))


def run_quit_none(binary, packaged):
    desktop = Desktop().start()
    try:
        entry = entry_for(desktop, packaged, binary)
        kept = ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME")
        before = {k: tree(desktop.env[k]) for k in kept}
        status, took = launch_action(desktop, entry, "Quit")
        check(status == 0, f"with no instance running the Quit action exits 0 ({status})")
        direct = subprocess.run([binary, "--quit"], env=desktop.env, capture_output=True, text=True, timeout=60)
        check(direct.returncode == 0 and direct.stderr == "",
              f"so does 'orrely --quit', silently ({direct.returncode}, {direct.stderr.strip()!r})")
        after = {k: tree(desktop.env[k]) for k in kept}
        check(after == before, f"nothing was created ({before} then {after})")
        check(not os.path.exists(os.path.join(desktop.env["XDG_DATA_HOME"], BUNDLE)), "no data directory")
        check(not any(n.startswith("orrely") for n in os.listdir(desktop.env["XDG_RUNTIME_DIR"])),
              "no runtime files")
        print(f"quit_none: the action exited {status} after {took:.2f} s; 'orrely --quit' exited {direct.returncode}; "
              "nothing created")
    finally:
        desktop.stop()


def newer_database(desktop, name):
    """A data directory whose database has a schema version newer than this build's."""
    data_home = os.path.join(desktop.root, name)
    data = os.path.join(data_home, BUNDLE)
    os.makedirs(data)
    with sqlite3.connect(os.path.join(data, ".sqlite3")) as db:
        db.execute("CREATE TABLE keep(x)")
        db.execute("PRAGMA user_version = 99")
    return dict(desktop.env, XDG_DATA_HOME=data_home)


def failure_dialog(desktop):
    return desktop.run(["xdotool", "search", "--onlyvisible", "--name", FAILURE_TITLE], check=False).stdout.split()


def run_failed_start(binary, _packaged):
    desktop = Desktop().start()
    results = []
    try:
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            env = newer_database(desktop, f"data-{sig.name}")
            log_path = os.path.join(desktop.root, f"failed-{sig.name}.log")
            app = desktop.spawn([binary], env=env, stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))
            wait_for(lambda: failure_dialog(desktop), 60, "the start-failure message")
            check(app.poll() is None, f"the failed start shows '{FAILURE_TITLE}' and waits")
            t0 = time.monotonic()
            app.send_signal(sig)
            try:
                code = app.wait(60)
            except subprocess.TimeoutExpired:
                raise TestFailure(f"{sig.name} did not end the failed start within 60 s")
            took = time.monotonic() - t0
            check(code == 101, f"{sig.name} ends the failed start with its status 101 ({code})")
            report = open(log_path, errors="replace").read()
            check("Failed to setup app: error encountered during setup hook: " in report,
                  "the failure's report is on standard error")
            wait_for(lambda: not failure_dialog(desktop), 30, "the message to be gone")
            results.append(f"{sig.name} while the message is shown: status {code} in {took:.2f} s")

        # A signal during the start (its handlers are in place from the first moment), before the
        # failure: held, then the start ends as soon as its failure is reported.
        env = newer_database(desktop, "data-early")
        log_path = os.path.join(desktop.root, "failed-early.log")
        app = desktop.spawn([binary], env=env, stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))
        wait_for(lambda: catches(app.pid, signal.SIGTERM) or app.poll() is not None, 30, "the signal handlers",
                 interval=0.001)
        t0 = time.monotonic()
        app.send_signal(signal.SIGTERM)
        try:
            code = app.wait(60)
        except subprocess.TimeoutExpired:
            raise TestFailure("a SIGTERM during a start that then failed did not end it within 60 s")
        took = time.monotonic() - t0
        check(code == 101, f"a SIGTERM during a start that fails ends it with status 101 ({code})")
        check("Failed to setup app: error encountered during setup hook: " in open(log_path, errors="replace").read(),
              "after the failure's report")
        results.append(f"SIGTERM during the start: status {code} in {took:.2f} s")
        print("failed_start: " + "; ".join(results))
    finally:
        desktop.stop()


def free_x_display():
    for n in range(190, 400):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    raise TestFailure("no free X display number")


def run_no_display(binary, _packaged):
    desktop = Desktop()  # its directories, no display server
    try:
        runtime = desktop.env["XDG_RUNTIME_DIR"]
        base = {k: v for k, v in desktop.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND")}
        x = free_x_display()
        prefix = "orrely: no display server can be reached: "
        cases = [
            ("a Wayland display naming no compositor, no X display", {"WAYLAND_DISPLAY": "wayland-9"},
             f"Wayland display 'wayland-9' (no such socket {runtime}/wayland-9), X display unset"),
            ("neither a Wayland nor an X display", {},
             f"Wayland display unset (no such socket {runtime}/wayland-0 either), X display unset"),
            ("an X display with no server", {"DISPLAY": x},
             f"Wayland display unset (no such socket {runtime}/wayland-0 either), X display '{x}' (cannot be opened)"),
            ("both named, neither there", {"WAYLAND_DISPLAY": "wayland-9", "DISPLAY": x},
             f"Wayland display 'wayland-9' (no such socket {runtime}/wayland-9), X display '{x}' (cannot be opened)"),
            ("GTK held to X11, no X display", {"WAYLAND_DISPLAY": "wayland-9", "GDK_BACKEND": "x11"},
             "X display unset (GDK_BACKEND=x11)"),
        ]
        for name, extra, tried in cases:
            p = subprocess.run([binary], env=dict(base, **extra), capture_output=True, text=True, timeout=60)
            check(p.returncode == 101, f"{name}: status 101 ({p.returncode}, {p.stderr.strip()!r})")
            check(p.stderr == prefix + tried + "\n", f"{name}: one line naming what was tried ({p.stderr!r})")
            print(f"no_display: {name}: {p.stderr.strip()!r}, status {p.returncode}")
    finally:
        desktop.stop()


def run_quit_starting(binary, _packaged):
    """A Quit chosen right after launching: the launch and 'orrely --quit' start together, so the
    instance is still starting (its session bus name comes only once its start is through). A window
    comes to the front while it starts: the span open at the Quit."""
    desktop = Desktop().start()
    results = []
    try:
        for delay in (0.1, 0.3, 0.5):
            env = dict(desktop.env, XDG_DATA_HOME=os.path.join(desktop.root, f"data-{delay}"))
            os.makedirs(env["XDG_DATA_HOME"], mode=0o700)
            db_path = os.path.join(env["XDG_DATA_HOME"], BUNDLE, ".sqlite3")
            title = f"probe-quit-starting-{delay}"
            log_path = os.path.join(desktop.root, f"starting-{delay}.log")
            t0 = time.monotonic()
            app = desktop.spawn([binary], env=env, stdout=open(log_path, "w"), stderr=subprocess.STDOUT)
            time.sleep(max(0.0, t0 + delay - time.monotonic()))
            quit_at = now_utc()
            sent = time.monotonic() - t0
            q = desktop.spawn([binary, "--quit"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            # Once the capture looks at the screen (its first step after the loader), a window comes
            # to the front: nothing is recorded before one does.
            wait_for(lambda: "window capture: X11" in open(log_path, errors="replace").read() or app.poll() is not None,
                     30, "the capture to start")
            check(app.poll() is None, f"the start is still under way when the window comes ({app.poll()})")
            probe, _ = open_probe(desktop, title)
            shown_at = now_utc()
            # A busy machine, made certain: the start stands still for a while with the window in
            # front, so its span is long enough to be stored whenever the Quit then takes effect.
            time.sleep(0.5)
            app.send_signal(signal.SIGSTOP)
            time.sleep(1.5)
            app.send_signal(signal.SIGCONT)
            try:
                q_out, q_err = q.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                raise TestFailure(f"--quit {sent:.2f} s into a start did not end within 60 s")
            # Whether the instance was already gone when 'orrely --quit' returned.
            gone_at_return = app.poll() is not None
            try:
                code = app.wait(60)
            except subprocess.TimeoutExpired:
                raise TestFailure(f"--quit {sent:.2f} s into a start exited {q.returncode} "
                                  f"({q_err.strip()!r}) and the instance still runs 60 s later")
            ended_at = now_utc()
            check(q.returncode == 0 and q_err == "",
                  f"--quit {sent:.2f} s into the start exits 0, silently ({q.returncode}, {q_err.strip()!r})")
            check(gone_at_return, f"--quit {sent:.2f} s into the start returns only once the instance has ended")
            check(code == 0, f"the instance ends with status 0 once its start is through ({code})")
            # The start went through before the end: its database is there.
            check(os.path.exists(db_path), "the start was through before the instance ended (its database exists)")
            # Nothing is recorded before a window comes to the front after the start, and the Quit
            # takes effect the moment the start is through: no span is open then, and none is made
            # up from the window that was in front meanwhile.
            stored = all_spans(db_path)
            check(stored == [], f"nothing is stored for the time of the start ({stored})")
            totals, stored_sum = day_total_matches(db_path)
            check(totals == stored_sum, f"the day total agrees with the stored spans ({totals} s, {stored_sum} s)")
            check(not os.path.exists(journal_of(db_path)), "no open span is left for the next start")
            results.append(f"--quit at {sent:.2f} s: it exited {q.returncode} after the instance ended "
                           f"(status {code}, {(ended_at - quit_at).total_seconds():.2f} s after the --quit, "
                           f"{(ended_at - shown_at).total_seconds():.2f} s after the window came); nothing stored")
            probe.terminate()
        print("quit_starting: " + "; ".join(results))
    except Exception:
        for name in os.listdir(desktop.root):
            if name.startswith("starting-"):
                sys.stderr.write(f"--- {name} ---\n" + open(os.path.join(desktop.root, name)).read()[-3000:])
        raise
    finally:
        desktop.stop()


def bus_daemons_of(desktop):
    """Process ids of bus daemons (and dbus-launch helpers) started for this desktop's HOME, other than
    the desktop's own bus."""
    home = desktop.env["HOME"]
    own = {p.pid for p in desktop.procs}
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) in own:
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
            if comm not in ("dbus-daemon", "dbus-launch"):
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if ("HOME=" + home).encode() in environ:
            found.append(int(pid))
    return found


def run_quit_nobus(binary, _packaged):
    desktop = Desktop().start()
    home = desktop.env["HOME"]
    left = []
    try:
        no_bus = {k: v for k, v in desktop.env.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        check(not os.path.exists(os.path.join(no_bus["XDG_RUNTIME_DIR"], "bus")), "nothing at <runtime dir>/bus")
        kept = ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME")
        before = {k: tree(desktop.env[k]) for k in kept}
        q = subprocess.run([binary, "--quit"], env=no_bus, capture_output=True, text=True, timeout=60)
        left = bus_daemons_of(desktop)
        check(q.returncode == 1 and q.stderr == "orrely: no session bus, so no running Orrely can be asked to quit\n",
              f"--quit without a session bus exits 1 with its line ({q.returncode}, {q.stderr!r})")
        check(not left, f"it starts no bus daemon ({left})")
        check(not os.path.exists(os.path.join(home, ".dbus")), "it creates no ~/.dbus")
        after = {k: tree(desktop.env[k]) for k in kept}
        check(after == before, f"it creates nothing ({before} then {after})")
        results = [f"--quit exited {q.returncode}: {q.stderr.strip()!r}; no daemon, no ~/.dbus"]

        # A second launch beside a running instance (on the desktop's bus), itself without a bus.
        log = open(os.path.join(desktop.root, "app.log"), "w")
        app = desktop.spawn([binary], stdout=log, stderr=subprocess.STDOUT)
        wait_for(lambda: desktop.windows_of(app.pid), 60, "the main window")
        second = subprocess.run([binary], env=no_bus, capture_output=True, text=True, timeout=60)
        left = bus_daemons_of(desktop)
        check(second.returncode == 0 and second.stderr ==
              "Orrely is already running, and its window could not be reached.\n",
              f"a second launch without a bus says the window could not be reached ({second.returncode}, "
              f"{second.stderr!r})")
        check(not left, f"the second launch starts no bus daemon ({left})")
        check(not os.path.exists(os.path.join(home, ".dbus")), "the second launch creates no ~/.dbus")
        check(app.poll() is None, "the instance runs on")
        results.append(f"a second launch exited {second.returncode}: {second.stderr.strip()!r}; no daemon, no ~/.dbus")
        desktop.click_tray_item(app.pid, "Quit")
        app.wait(30)
        print("quit_nobus: " + "; ".join(results))
    finally:
        # What an autolaunch left behind is this test's to end.
        for pid in bus_daemons_of(desktop):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        desktop.stop()


def active_is(desktop, window):
    return desktop.active_window() == window


def run_failed_second(binary, _packaged):
    desktop = Desktop().start()
    try:
        env = newer_database(desktop, "data-second")
        log_path = os.path.join(desktop.root, "failed.log")
        app = desktop.spawn([binary], env=env, stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))
        dialog = wait_for(lambda: failure_dialog(desktop), 60, "the start-failure message")[0]
        results = []
        for launch, startup_id in (("from a launcher", "orrely-e2e-second_TIME0"), ("from a terminal", None)):
            title = "probe-over-message-" + ("launcher" if startup_id else "terminal")
            probe, window = open_probe(desktop, title)
            check(active_is(desktop, window), f"{title} is in front of the message")
            second_env = dict(env, DESKTOP_STARTUP_ID=startup_id) if startup_id else env
            second = subprocess.run([binary], env=second_env, capture_output=True, text=True, timeout=60)
            check(second.returncode == 1, f"a second launch {launch} ends with status 1 ({second.returncode})")
            check(second.stderr.startswith("Orrely could not start; its message is open:\n")
                  and "Failed to setup app: error encountered during setup hook: " in second.stderr,
                  f"it says that Orrely could not start and its message is open ({second.stderr!r})")
            check("window is shown" not in second.stderr, "it does not say that a window is shown")
            if startup_id:
                wait_for(lambda: active_is(desktop, dialog), 10, "the message in front")
                check(True, f"a second launch {launch} brings the message to the front")
                results.append(f"{launch}: status {second.returncode}, the message in front")
            else:
                time.sleep(1)
                results.append(f"{launch}: status {second.returncode}, the message "
                               f"{'in front' if active_is(desktop, dialog) else 'not in front'}")
            check(app.poll() is None, "the failed start still shows its message")
            probe.terminate()
        app.send_signal(signal.SIGTERM)
        code = app.wait(60)
        check(code == 101, f"the failed start still ends with status 101 ({code})")
        print("failed_second: " + "; ".join(results))
    finally:
        desktop.stop()


GTK_OPENS = ('import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk; '
             'import sys; sys.exit(0 if Gtk.init_check(None)[0] else 3)')


def start_sway(desktop):
    """A headless sway as an unprivileged user in a runtime directory of its own; its socket path."""
    sway = shutil.which("sway")
    if not sway:
        return None, None
    runtime = tempfile.mkdtemp(prefix="orrely-e2e-sway-")
    command = ["env", "-i", "PATH=/usr/bin:/bin", f"XDG_RUNTIME_DIR={runtime}", "WLR_BACKENDS=headless",
               "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", sway, "-c", "/dev/null"]
    if os.geteuid() == 0:
        os.chown(runtime, 65534, 65534)
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    desktop.spawn(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    socket = wait_for(lambda: [n for n in os.listdir(runtime) if re.fullmatch(r"wayland-\d+", n)], 30,
                      "the compositor's socket")[0]
    return runtime, os.path.join(runtime, socket)


def run_display_env(binary, _packaged):
    desktop = Desktop().start()
    sway_runtime = None
    try:
        sway_runtime, live = start_sway(desktop)
        base = {k: v for k, v in desktop.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND",
                                                                    "XDG_RUNTIME_DIR")}
        x = desktop.env["DISPLAY"]
        # A runtime directory of the test's own, its wayland-0 the live compositor, and an empty one.
        own = os.path.join(desktop.root, "runtime-own")
        os.makedirs(own, mode=0o700)
        empty = os.path.join(desktop.root, "runtime-empty")
        os.makedirs(empty, mode=0o700)
        prefix = "orrely: no display server can be reached: "
        cases = [
            ("GDK_BACKEND empty beside a live X display", {"GDK_BACKEND": "", "DISPLAY": x, "XDG_RUNTIME_DIR": empty},
             "none tried (GDK_BACKEND='' names no display backend)"),
            ("GDK_BACKEND=x11 beside a live X display", {"GDK_BACKEND": "x11", "DISPLAY": x, "XDG_RUNTIME_DIR": empty},
             None),
        ]
        if live:
            os.symlink(live, os.path.join(own, "wayland-0"))
            cases += [
                ("XDG_RUNTIME_DIR empty, WAYLAND_DISPLAY the path of a live compositor, no X",
                 {"XDG_RUNTIME_DIR": "", "WAYLAND_DISPLAY": live}, None),
                ("WAYLAND_DISPLAY empty beside a live wayland-0, no X",
                 {"WAYLAND_DISPLAY": "", "XDG_RUNTIME_DIR": own},
                 f"Wayland display empty (names the directory {own}, no socket), X display unset"),
                ("XDG_RUNTIME_DIR unset, WAYLAND_DISPLAY the path of a live compositor, no X",
                 {"WAYLAND_DISPLAY": live},
                 f"Wayland display '{live}' (XDG_RUNTIME_DIR unset), X display unset"),
            ]
        else:
            print("skip - sway is not installed: the Wayland rows are left out", flush=True)
        for name, extra, line in cases:
            env = dict(base, **extra)
            env["XDG_DATA_HOME"] = tempfile.mkdtemp(prefix="data-", dir=desktop.root)
            gtk = subprocess.run(["/usr/bin/python3", "-c", GTK_OPENS], env=env, capture_output=True, text=True,
                                 timeout=60)
            gtk_opens = gtk.returncode == 0
            check(gtk_opens == (line is None), f"{name}: a plain GTK 3 program "
                  f"{'opens' if gtk_opens else 'does not open'} its display ({gtk.returncode}, {gtk.stderr[-200:]!r})")
            log_path = os.path.join(desktop.root, "display-env.log")
            app = desktop.spawn([binary], env=env, stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))
            if line is None:
                # Past the check: GTK starts, and so does the application (its database comes after).
                db = os.path.join(env["XDG_DATA_HOME"], BUNDLE, ".sqlite3")
                wait_for(lambda: os.path.exists(db) or app.poll() is not None, 60, "the start past the display check")
                out = open(log_path, errors="replace").read()
                check(app.poll() is None and prefix not in out,
                      f"{name}: Orrely starts as GTK does ({app.poll()}, {out[-300:]!r})")
                app.send_signal(signal.SIGTERM)
                code = app.wait(60)
                check(code == 0, f"{name}: and ends at SIGTERM with status 0 ({code})")
                print(f"display_env: {name}: GTK opens its display; Orrely starts (status {code} at SIGTERM)")
            else:
                code = app.wait(60)
                out = open(log_path, errors="replace").read()
                check(code == 101 and out == prefix + line + "\n",
                      f"{name}: one line and status 101 as GTK opens nothing ({code}, {out[-400:]!r})")
                print(f"display_env: {name}: GTK opens nothing; Orrely {out.strip()!r}, status {code}")
    finally:
        desktop.stop()
        if sway_runtime:
            shutil.rmtree(sway_runtime, ignore_errors=True)


if __name__ == "__main__":
    runs = {"quit_action": run_quit_action, "quit_none": run_quit_none, "failed_start": run_failed_start,
            "no_display": run_no_display, "quit_starting": run_quit_starting, "quit_nobus": run_quit_nobus,
            "failed_second": run_failed_second, "display_env": run_display_env}
    if len(sys.argv) < 4 or sys.argv[3] not in runs:
        sys.exit(__doc__)
    try:
        runs[sys.argv[3]](sys.argv[1], sys.argv[2])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
