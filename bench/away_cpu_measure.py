#!/usr/bin/env python3
"""CPU the running application uses while the user is present and while the user is away, on a
private X11 desktop (Xvfb, openbox, session bus, temporary HOME) with its window hidden and an
xmessage window in front:

  input:   PRESENT seconds (default 120) with a pointer move every second (the idle watcher tells
           the interface "not away" at every check, as it tells "away" at every check while away);
  present: PRESENT seconds from 15 s after the last input (idle time well below 300 s: the watcher
           tells the interface nothing);
  away:    AWAY seconds (default 120) from the moment the span of the window in front is stored,
           which the tracker does once the X server's idle time has passed 300 s.

Prints milliseconds of CPU per second of the application's own process (the idle watcher lives in
it) and of its whole process tree (the web processes too), and the context switches a second of its
threads (how often it wakes). A measurement, not a test: the run takes about nine minutes.

Usage: /usr/bin/python3 bench/away_cpu_measure.py <path/to/orrely>"""

import ctypes
import glob
import os
import sqlite3
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from app_e2e import BUNDLE  # noqa: E402
from harness import Desktop, TestFailure, wait_for  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")
PRESENT = int(os.environ.get("PRESENT", "120"))
AWAY = int(os.environ.get("AWAY", "120"))


def tree_of(pid):
    out = [pid]
    for child in subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split():
        out += tree_of(int(child))
    return out


def ticks(pid):
    """utime + stime of a process, its finished threads included."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def switches(pid):
    """Voluntary and involuntary context switches of the process's live threads."""
    total = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(pid, seconds):
    """(ms of CPU a second of the process, of its tree, context switches a second of the process)."""
    tree = tree_of(pid)
    own0, tree0, sw0 = ticks(pid), sum(ticks(p) for p in tree), switches(pid)
    time.sleep(seconds)
    own1, tree1, sw1 = ticks(pid), sum(ticks(p) for p in tree), switches(pid)
    per_second = lambda t: t * 1000 / HZ / seconds  # noqa: E731
    return per_second(own1 - own0), per_second(tree1 - tree0), (sw1 - sw0) / seconds


class XScreenSaverInfo(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong), ("event_mask", ctypes.c_ulong)]


def x_idle_seconds(display):
    """The X server's idle time, as the application reads it (XScreenSaver)."""
    xlib, xss = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXss.so.1")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XScreenSaverInfo)]
    d = xlib.XOpenDisplay(display.encode())
    if not d:
        return None
    info = XScreenSaverInfo()
    ok = xss.XScreenSaverQueryInfo(d, xlib.XDefaultRootWindow(d), ctypes.byref(info))
    xlib.XCloseDisplay(d)
    return info.idle / 1000 if ok else None


def stored(db_path, title):
    with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=5) as db:
        return db.execute("SELECT COUNT(*) FROM triggers WHERE title = ?", (title,)).fetchone()[0]


def main(binary):
    desktop = Desktop().start()
    try:
        log = open(os.path.join(desktop.root, "app.log"), "w")
        app = desktop.spawn([binary], env=dict(desktop.env), stdout=log, stderr=subprocess.STDOUT)
        own = wait_for(lambda: desktop.windows_of(app.pid), 60, "the main window")[0]
        db_path = os.path.join(desktop.env["XDG_DATA_HOME"], BUNDLE, ".sqlite3")
        wait_for(lambda: os.path.exists(db_path), 10, "the database")
        desktop.close_window(own)  # it stays in the tray
        desktop.spawn(["xmessage", "-title", "away-probe", "away-probe"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL)
        probe = wait_for(lambda: desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^away-probe$"],
                                             check=False).stdout.split(), 15, "the probe window")[0]
        desktop.run(["xdotool", "windowactivate", "--sync", probe])
        time.sleep(3)
        stop = threading.Event()

        def move():
            x = 0
            while not stop.wait(1):
                x = 1 - x
                desktop.run(["xdotool", "mousemove", str(5 + x), "5"])

        mover = threading.Thread(target=move)
        mover.start()
        time.sleep(2)
        moving = measure(app.pid, PRESENT)
        stop.set()
        mover.join()
        print(f"input:   {moving[0]:.2f} ms/s (tree {moving[1]:.2f}), {moving[2]:.1f} switches/s", flush=True)
        # The span of the window in front up to the last input is stored once the user is away.
        desktop.run(["xdotool", "mousemove", "5", "5"])  # the last input
        left = time.monotonic()
        time.sleep(15)
        present = measure(app.pid, PRESENT)
        print(f"present: {present[0]:.2f} ms/s (tree {present[1]:.2f}), {present[2]:.1f} switches/s", flush=True)
        try:
            wait_for(lambda: stored(db_path, "away-probe"), 420 - (time.monotonic() - left),
                     "the tracker to see the user away", interval=1)
        except TestFailure:
            print(f"X idle time {x_idle_seconds(desktop.env['DISPLAY'])} s", file=sys.stderr)
            log.flush()
            with open(os.path.join(desktop.root, "app.log")) as f:
                print(f.read()[-3000:], file=sys.stderr)
            raise
        print(f"away from {time.monotonic() - left:.0f} s after the last input", flush=True)
        away = measure(app.pid, AWAY)
        print(f"away:    {away[0]:.2f} ms/s (tree {away[1]:.2f}), {away[2]:.1f} switches/s", flush=True)
        if app.poll() is not None:
            sys.exit("the application ended during the measurement")
        print()
        print(f"CPU of orrely, window hidden (ms of CPU per second; input and present over {PRESENT} s each, "
              f"away over {AWAY} s):")
        print(f"  {'':10} {'orrely':>8} {'all':>8} {'switches/s':>11}")
        for name, (o, t, s) in (("input", moving), ("present", present), ("away", away)):
            print(f"  {name:10} {o:8.2f} {t:8.2f} {s:11.1f}")
        app.terminate()
        app.wait(20)
    finally:
        desktop.stop()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(os.path.abspath(sys.argv[1]))
