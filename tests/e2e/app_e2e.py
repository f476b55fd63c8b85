#!/usr/bin/env python3
"""The application started for real on a private desktop: its window, tray menu, database,
tracking threads and, in test-automation builds, the page's command bridge and events.

Usage: app_e2e.py <orrely executable> <served index.html> [--automation]"""

import os
import re
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, TestFailure, WebDriver, free_port, wait_for  # noqa: E402

BUNDLE = "net.zennary.Orrely"


def check(condition, message):
    if not condition:
        raise TestFailure(message)
    print("ok -", message, flush=True)


def database_version(path):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5) as db:
        return db.execute("PRAGMA user_version").fetchone()[0]


def trigger_titles(path):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5) as db:
        return [r[0] for r in db.execute("SELECT title FROM triggers")]


PAGE_CALL = """
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers.orrely.postMessage({cmd: arguments[0], args: arguments[1]})
  .then(v => done({ok: v}), e => done({err: String(e && e.message || e)}));
"""


def run(binary, index_file, automation):
    desktop = Desktop().start()
    try:
        env = dict(desktop.env)
        inspector = None
        if automation:
            inspector = free_port()
            env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{inspector}"
        log = open(os.path.join(desktop.root, "app.log"), "w")
        # Arguments change nothing.
        app = desktop.spawn([binary, "--help", "--version"], env=env, stdout=log, stderr=subprocess.STDOUT)

        window = wait_for(lambda: desktop.windows_of(app.pid), 30, "the main window")[0]
        check(app.poll() is None, "the application runs")
        wait_for(lambda: desktop.geometry(window) == (1150, 886), 10, "the window at 1150 x 886")
        check(True, "the window 'main' opens at 1150 x 886")

        db_path = os.path.join(desktop.env["XDG_DATA_HOME"], BUNDLE, ".sqlite3")
        check(os.path.exists(db_path), "the database file exists")
        modes = {name: stat.S_IMODE(os.stat(path).st_mode) for name, path in (
            ("data directory", os.path.dirname(db_path)),
            ("cache directory", os.path.join(desktop.env["XDG_CACHE_HOME"], BUNDLE)),
            (".sqlite3", db_path), (".sqlite3-wal", db_path + "-wal"), (".sqlite3-shm", db_path + "-shm"))}
        check(modes == {"data directory": 0o700, "cache directory": 0o700, ".sqlite3": 0o600,
                        ".sqlite3-wal": 0o600, ".sqlite3-shm": 0o600},
              f"the data is readable by the user alone ({ {k: oct(v) for k, v in modes.items()} })")

        # The window asks for no maximise function (openbox offers it anyway: it ignores that bit of
        # the hints), and undoes a maximisation however it was asked for.
        hints = desktop.run(["xprop", "-id", window, "_MOTIF_WM_HINTS"], check=False).stdout
        m = re.search(r"= (0x[0-9a-f]+), (0x[0-9a-f]+)", hints)
        check(m and int(m.group(1), 16) & 1 and not int(m.group(2), 16) & 0x11 and int(m.group(2), 16) & 0x2,
              f"the window's functions leave maximise out and keep resizing ({hints.strip()})")
        state = desktop.run(["xprop", "-id", window, "_NET_WM_STATE"], check=False).stdout
        check("_NET_WM_STATE_SKIP_TASKBAR" in state, f"the window stays out of the task bar ({state.strip()})")
        desktop.run(["wmctrl", "-i", "-r", window, "-b", "add,maximized_vert,maximized_horz"])
        time.sleep(1.5)
        check(desktop.geometry(window) == (1150, 886),
              f"a request to maximise leaves the window at 1150 x 886 ({desktop.geometry(window)})")
        check(database_version(db_path) == 21, "the database is migrated to version 21")
        check(not any(os.path.exists(os.path.join(desktop.env[k], "orrely")) for k in ("XDG_DATA_HOME", "XDG_CACHE_HOME")),
              "nothing is written under a directory named after the executable")
        check(os.path.isdir(os.path.join(desktop.env["XDG_DATA_HOME"], BUNDLE, "webkit")),
              "WebKit keeps its data under the application's own directory")

        driver = None
        if automation:
            driver = WebDriver(desktop, inspector)
            url = driver.s("GET", "/url")
            check(url.startswith("orrely://app/"), f"the page comes from our scheme ({url})")
            served = driver.execute_async("fetch('/index.html').then(r => r.text()).then(arguments[0])")
            with open(index_file, encoding="utf-8") as f:
                check(served == f.read(), "the embedded index page is served byte for byte")
            types = driver.execute_async(
                "Promise.all(['/index.html', '/favicon.png', '/robots.txt', '/_app/version.json'].map("
                "p => fetch(p).then(r => r.headers.get('content-type')))).then(arguments[0])")
            check(types == ["text/html", "image/png", "text/plain", "application/json"],
                  f"answers of our scheme carry their content type ({types})")
            head = driver.execute("return [document.querySelector('link[rel=icon]')?.getAttribute('href'), "
                                  "document.querySelector('meta[name=viewport]')?.content]")
            check(head[0] is not None and head[0].endswith("favicon.png") and "user-scalable=no" in (head[1] or ""),
                  f"the page names its icon and forbids zooming ({head})")
            answer = driver.execute_async(PAGE_CALL, "select_categories", {})
            check("ok" in answer and isinstance(answer["ok"], list) and answer["ok"],
                  f"a command round trip from the page answers rows ({str(answer)[:80]})")
            answer = driver.execute_async(PAGE_CALL, "plugin:store|clear", {})
            check(answer.get("err") == "Command plugin:store|clear not allowed by ACL",
                  f"an ungranted plugin command is refused ({answer})")
            answer = driver.execute_async(PAGE_CALL, "no_such_command", {})
            check("err" in answer, f"an unknown command is rejected ({answer})")
            driver.execute("window.__events = []; window.addEventListener('orrely:event', "
                           "e => window.__events.push(e.detail));")

        # Tracking: two other windows in turn make one recorded span.
        first = desktop.spawn(["xmessage", "-title", "probe-one", "first"], env=desktop.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: desktop.run(["xdotool", "search", "--name", "probe-one"], check=False).stdout.strip(), 10,
                 "the first probe window")
        time.sleep(1.6)
        second = desktop.spawn(["xmessage", "-title", "probe-two", "second"], env=desktop.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "probe-one" in trigger_titles(db_path), 15, "the first window's span in triggers")
        check(True, "the tracker thread records window spans after setup")
        for p in (first, second):
            p.terminate()
            p.wait(5)

        desktop.close_window(window)
        wait_for(lambda: not desktop.windows_of(app.pid), 10, "the window to hide")
        time.sleep(0.5)
        check(app.poll() is None, "closing the window hides it and the process lives on")

        layout = desktop.click_tray_item(app.pid, "Open Dashboard")
        order = re.findall(r"'label': <'([^']*)'>|'type': <'(separator)'>", layout)
        check([a or b for a, b in order] == ["Open Dashboard", "separator", "Quit"],
              f"the tray menu reads Open Dashboard, a separator, Quit ({order})")
        wait_for(lambda: desktop.windows_of(app.pid), 10, "the window to come back")
        check(True, "'Open Dashboard' shows the window again")
        if driver:
            events = wait_for(lambda: driver.execute("return window.__events"), 10, "events in the page")
            check({"event": "updateData", "payload": None} in events, f"the page receives updateData ({events})")
            idle = wait_for(lambda: [e for e in driver.execute("return window.__events")
                                     if e["event"] == "idleDetected"], 12, "idleDetected from the idle watcher")
            check(idle[0]["payload"] is False, "the idle watcher runs and reports activity")

        try:
            desktop.click_tray_item(app.pid, "Quit")
        except TestFailure:
            pass  # it may end before it answers the menu event; the status below tells
        status = app.wait(15)
        check(status == 0, f"'Quit' ends the process with status 0 (got {status})")
        # A user who copies the database file alone after Quit (a backup, a move) has every span.
        copied = os.path.join(desktop.root, "copied.sqlite3")
        shutil.copyfile(db_path, copied)
        titles = trigger_titles(copied)
        check("probe-one" in titles, f"a copy of .sqlite3 alone after Quit holds the recorded spans ({titles})")
        wal = db_path + "-wal"
        check(not os.path.exists(wal) or os.path.getsize(wal) == 0,
              "after Quit nothing waits in .sqlite3-wal")
        log.close()
        with open(os.path.join(desktop.root, "app.log"), encoding="utf-8", errors="replace") as f:
            output = f.read()
        check("-CRITICAL" not in output, f"the run printed no GLib or GTK critical warning ({output[-600:]!r})")
    except Exception:
        log_path = os.path.join(desktop.root, "app.log")
        if os.path.exists(log_path):
            sys.stderr.write("--- application output ---\n" + open(log_path).read()[-4000:] + "\n")
        raise
    finally:
        desktop.stop()


def run_failures(binary):
    """Start-up failures end the process with their report and status."""
    desktop = Desktop()
    try:
        env = dict(desktop.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        p = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=60)
        check(p.returncode == 101 and p.stderr == "orrely: no display server can be reached: X display unset "
              "(GDK_BACKEND=x11)\n",
              f"without a display the start fails with status 101 and one line saying so ({p.returncode}, "
              f"{p.stderr!r})")

        desktop.start()
        data = os.path.join(desktop.env["XDG_DATA_HOME"], BUNDLE)
        os.makedirs(data, exist_ok=True)  # the launch above may have taken its lock there
        with sqlite3.connect(os.path.join(data, ".sqlite3")) as db:
            db.execute("CREATE TABLE keep(x)")
            db.execute("PRAGMA user_version = 99")
        p = run_until_failure_dialog(desktop, binary, desktop.env)
        # The panic's status, not a crash on the way out past the still-running capture threads.
        check(p.returncode == 101 and "Failed to setup app: error encountered during setup hook: " in p.stderr,
              f"a database newer than the migrations stops setup with the setup-hook panic ({p.returncode})")
        check(database_version(os.path.join(data, ".sqlite3")) == 99, "the newer database is left as it was")

        # Neither XDG_DATA_HOME nor HOME: setup fails on the data directory, as any setup failure.
        env = {k: v for k, v in desktop.env.items() if k not in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")}
        p = run_until_failure_dialog(desktop, binary, env)
        check(p.returncode == 101 and "Couldn't find app_local_data_dir" in p.stderr,
              f"without a home the start fails in setup with 'Couldn't find app_local_data_dir' ({p.returncode}: "
              f"{p.stderr[-300:]})")
    finally:
        desktop.stop()


def run_on_sway(binary):
    """A start on a Wayland desktop without a tray (a headless sway): the window comes up and standard
    error carries no GLib or GTK critical warning."""
    sway = shutil.which("sway")
    if not sway:
        print("skip - sway is not installed", flush=True)
        return
    desktop = Desktop()
    # Beside the desktop's directory, which only its owner may enter.
    runtime = tempfile.mkdtemp(prefix="orrely-e2e-sway-")
    command = ["env", "-i", "PATH=/usr/bin:/bin", f"XDG_RUNTIME_DIR={runtime}", "WLR_BACKENDS=headless",
               "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", sway, "-c", "/dev/null"]
    if os.geteuid() == 0:
        # sway will not run as root: as "nobody", in a runtime directory of its own.
        os.chown(runtime, 65534, 65534)
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    try:
        desktop.spawn(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket = wait_for(lambda: [n for n in os.listdir(runtime) if re.fullmatch(r"wayland-\d+", n)], 20,
                          "the compositor's socket")[0]
        swaysock = wait_for(lambda: [n for n in os.listdir(runtime) if n.startswith("sway-ipc.")], 20,
                            "the compositor's IPC socket")[0]
        bus = desktop.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
        env = dict(desktop.env)
        env.pop("DISPLAY", None)
        env.update({"DBUS_SESSION_BUS_ADDRESS": bus.stdout.readline().strip(), "XDG_RUNTIME_DIR": runtime,
                    "WAYLAND_DISPLAY": socket, "XDG_SESSION_TYPE": "wayland", "GDK_BACKEND": "wayland"})
        log_path = os.path.join(desktop.root, "sway-app.log")
        with open(log_path, "w") as log:
            app = desktop.spawn([binary], env=env, stdout=log, stderr=subprocess.STDOUT)
        tree = lambda: subprocess.run(["swaymsg", "-s", os.path.join(runtime, swaysock), "-t", "get_tree"],
                                      capture_output=True, text=True).stdout
        wait_for(lambda: '"app_id": "net.zennary.Orrely"' in tree(), 60, "the window on the compositor")
        time.sleep(3)  # the tray's fallback is tried a moment after the start
        check(app.poll() is None, "the application runs on a Wayland compositor")
        app.terminate()
        app.wait(15)
        with open(log_path, encoding="utf-8", errors="replace") as f:
            output = f.read()
        check("Wayland (wlroots foreign toplevels)" in output, f"the capture watches the compositor ({output!r})")
        check("-CRITICAL" not in output, f"a start on Wayland prints no GLib or GTK critical warning ({output!r})")
    finally:
        desktop.stop()
        shutil.rmtree(runtime, ignore_errors=True)


def run_until_failure_dialog(desktop, binary, env):
    """Starts the application, expects its start-failure dialog, closes it as a user would and
    returns the finished process."""
    log = open(os.path.join(desktop.root, "failure.log"), "w+")
    app = desktop.spawn([binary], env=env, stdout=subprocess.DEVNULL, stderr=log)
    title = "Orrely could not start"
    dialog = wait_for(lambda: desktop.run(["xdotool", "search", "--onlyvisible", "--name", title],
                                          check=False).stdout.split(), 30, "the start-failure dialog")[0]
    check(app.poll() is None, f"a failed start shows the dialog '{title}' and waits for it")
    # Closed as its title bar's close button does; asked again while a busy machine lets it linger.
    wait_for(lambda: desktop.run(["wmctrl", "-i", "-c", dialog], check=False) and app.poll() is not None,
             30, "the dialog to close and the process to end", interval=1.0)
    app.wait(15)
    log.seek(0)
    app.stderr = log.read()
    log.close()
    return app


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    try:
        run_failures(sys.argv[1])
        run(sys.argv[1], sys.argv[2], "--automation" in sys.argv[3:])
        run_on_sway(sys.argv[1])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
