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

Usage: lifecycle_e2e.py <orrely executable> <packaging/net.zennary.Orrely.desktop> quit_action|quit_none|failed_start|no_display"""
import os
import signal
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import BUNDLE, check  # noqa: E402
from harness import Desktop, TestFailure, wait_for  # noqa: E402
from presence_e2e import day_total_matches, now_utc, open_probe, spans, start  # noqa: E402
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


if __name__ == "__main__":
    runs = {"quit_action": run_quit_action, "quit_none": run_quit_none, "failed_start": run_failed_start,
            "no_display": run_no_display}
    if len(sys.argv) < 4 or sys.argv[3] not in runs:
        sys.exit(__doc__)
    try:
        runs[sys.argv[3]](sys.argv[1], sys.argv[2])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
