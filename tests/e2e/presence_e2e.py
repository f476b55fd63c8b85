#!/usr/bin/env python3
"""The application started for real on a private desktop, checked on what it records while the user
is away, when the X display goes away, for windows that share a title, and across sleep and wake.

  away:    a window left in front while the X server's idle time passes 300 s is not credited with
           the away time, and is recorded again from the first input event (no switch needed),
           though input goes on past the next idle check; the windows brought to the front right
           after that input, before the idle check hears it, are each recorded from their own moment.
  lost:    the X server ends while a window's span is open; the span is stored up to that moment
           and standard error says so.
  windows: nothing is stored before the first window (no blank span for the time Orrely's own
           window was in front), and an xterm and an xmessage both titled "Untitled", brought to
           the front in turn, are separate spans with their own seconds; so is a second xterm of
           that title.
  sleep:   logind's PrepareForSleep(true/false), from a stand-in on a private system bus: the span
           open at the sleep is stored up to it, nothing is recorded while asleep, and the window
           in front is recorded again from the wake without a switch.
  own:     Orrely's own window, opened from the tray, is in front for 8 s in the middle of another
           window's time: that time is nobody's, and the other window keeps only its own.

Usage: presence_e2e.py <orrely executable> away|lost|windows|sleep|own"""
import datetime
import os
import sqlite3
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import BUNDLE, check  # noqa: E402
from harness import Desktop, TestFailure, wait_for  # noqa: E402


def spans(db_path, title):
    """(from, to, seconds) of the stored spans with `title`, in order, as UTC datetimes."""
    with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=5) as db:
        rows = db.execute("SELECT date_from, date_to FROM triggers WHERE title = ? ORDER BY id", (title,)).fetchall()
    out = []
    for a, b in rows:
        f, t = datetime.datetime.fromisoformat(a), datetime.datetime.fromisoformat(b)
        out.append((f, t, (t - f).total_seconds()))
    return out


def day_total_matches(db_path):
    """The uncategorized day totals and the sum of the stored uncategorized spans' whole seconds."""
    with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=5) as db:
        totals = db.execute("SELECT COALESCE(SUM(seconds), 0) FROM daily_category_reports WHERE category_id = 0").fetchone()[0]
        rows = db.execute("SELECT date_from, date_to FROM triggers "
                          "WHERE id IN (SELECT trigger_id FROM uncategorized_triggers)").fetchall()
    stored = sum(int((datetime.datetime.fromisoformat(b) - datetime.datetime.fromisoformat(a)).total_seconds())
                 for a, b in rows)
    return totals, stored


def all_spans(db_path):
    """(title, executable name, from, to, seconds) of every stored span, in order."""
    with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=5) as db:
        rows = db.execute("SELECT title, executable_name, date_from, date_to FROM triggers ORDER BY id").fetchall()
    out = []
    for title, app, a, b in rows:
        f, t = datetime.datetime.fromisoformat(a), datetime.datetime.fromisoformat(b)
        out.append((title, app, f, t, (t - f).total_seconds()))
    return out


def blank_spans(db_path):
    with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=5) as db:
        return db.execute("SELECT COUNT(*) FROM triggers WHERE title IS NULL AND executable_name IS NULL "
                          "AND bundle_identifier IS NULL").fetchone()[0]


def now_utc():
    return datetime.datetime.now(datetime.timezone.utc)


def close_to(a, b, tolerance):
    return abs((a - b).total_seconds()) <= tolerance


def seen_before(observed, returned):
    """Whether a switch the application observed at `observed` fits the activation that returned here
    at `returned`: no later than 0.3 s after it, and at most 1.5 s before (a loaded machine)."""
    return -1.5 <= (observed - returned).total_seconds() <= 0.3


def activate(desktop, window):
    """Brings `window` to the front (no input event: the idle time goes on) and returns when."""
    wait_for(lambda: desktop.run(["xdotool", "windowactivate", "--sync", window], check=False).returncode == 0
             and desktop.active_window() == window, 15, f"window {window} in front")
    return now_utc()


def start(desktop, binary, log_path):
    log = open(log_path, "w")
    app = desktop.spawn([binary], env=dict(desktop.env), stdout=log, stderr=subprocess.STDOUT)
    wait_for(lambda: desktop.windows_of(app.pid), 60, "the main window")
    db_path = os.path.join(desktop.env["XDG_DATA_HOME"], BUNDLE, ".sqlite3")
    wait_for(lambda: os.path.exists(db_path), 10, "the database")
    return app, db_path


def open_window(desktop, args, title, known=()):
    """Starts a program showing one window titled `title` (other than the `known` ones), brings it to
    the front and returns the process and the window."""
    p = desktop.spawn(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def found():
        out = desktop.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], check=False).stdout
        return [w for w in out.split() if w not in known]

    window = wait_for(found, 15, f"the window {title}")[0]
    activate(desktop, window)
    return p, window


def open_probe(desktop, title):
    return open_window(desktop, ["xmessage", "-title", title, title], title)


def run_away(binary):
    desktop = Desktop().start()
    try:
        app, db_path = start(desktop, binary, os.path.join(desktop.root, "app.log"))
        # Windows to bring to the front right after the return, opened (and left) before leaving.
        others = {name: open_probe(desktop, name) for name in ("alpha", "bravo", "charlie", "probe-end")}
        probe, window = open_probe(desktop, "probe-away")
        shown_at = now_utc()
        time.sleep(20)  # work in front of it: these seconds are the user's
        desktop.run(["xdotool", "mousemove", "10", "10"])  # the last input before leaving
        left_at = now_utc()
        # Nothing touches keyboard or pointer now; the server's idle time passes 300 s, and the
        # watcher (every 5 s) tells the tracker. The span up to the last input is then stored.
        stored = wait_for(lambda: spans(db_path, "probe-away"), 360, "the span before leaving, stored while away",
                          interval=2)
        check(app.poll() is None, "the application runs")
        f, t, s = stored[0]
        check(abs((t - left_at).total_seconds()) <= 3,
              f"the span ends where input stopped ({t.isoformat()} against {left_at.isoformat()})")
        check(abs((f - shown_at).total_seconds()) <= 3 and 17 <= s <= 24,
              f"the work before leaving is kept ({s:.1f} s from {f.isoformat()})")
        time.sleep(15)
        check(len(spans(db_path, "probe-away")) == 1, "nothing is recorded while away")

        # Input again, no switch: the window is current again from the first input on, though the
        # pointer goes on moving past the watcher's next check (every 5 s), so the idle time then
        # tells only the last input. Meanwhile three windows in turn: each is recorded from its
        # own moment.
        desktop.run(["xdotool", "mousemove", "20", "20"])
        back_at = now_utc()
        moving = threading.Thread(target=lambda: [desktop.run(["xdotool", "mousemove", str(30 + i % 2), "30"])
                                                  or time.sleep(0.3) for i in range(24)])
        moving.start()
        time.sleep(1.5)
        fronts = []
        for name, stay in (("alpha", 2.0), ("bravo", 1.6), ("charlie", 1.6)):
            fronts.append((name, activate(desktop, others[name][1])))
            time.sleep(stay)
        switched_at = activate(desktop, others["probe-end"][1])
        moving.join()
        try:
            after = wait_for(lambda: len(spans(db_path, "probe-away")) == 2 and spans(db_path, "probe-away"), 20,
                             "the span after the return")
        except TestFailure:
            seen = [(t, f"{s:.2f} s from {f.isoformat()}") for t, _, f, _, s in all_spans(db_path) if f > left_at]
            raise TestFailure(f"no span of probe-away from the return at {back_at.isoformat()}; "
                              f"stored since leaving: {seen}")
        f2, t2, s2 = after[1]
        check(close_to(f2, back_at, 0.2),
              f"the window is recorded again from the input ({f2.isoformat()} against {back_at.isoformat()})")
        check(close_to(t2, fronts[0][1], 0.3), f"until the next window came to the front ({t2.isoformat()})")
        ends = [at for _, at in fronts[1:]] + [switched_at]
        for (name, began), ended in zip(fronts, ends):
            # (Its span while the windows were opened, before leaving, is not this one.)
            got = wait_for(lambda: [s for s in spans(db_path, name) if s[0] > left_at], 20, f"the span of {name}")
            check(len(got) == 1 and close_to(got[0][0], began, 0.3) and close_to(got[0][1], ended, 0.3),
                  f"{name} is recorded from its own moment after the return ({got[0][0].isoformat()} to "
                  f"{got[0][1].isoformat()}, in front from {began.isoformat()} to {ended.isoformat()})")
        total = sum(s for _, _, s in spans(db_path, "probe-away"))
        in_front = (switched_at - shown_at).total_seconds()
        check(total < in_front - 280,
              f"the window is not credited with the away time ({total:.0f} s of {in_front:.0f} s in front)")
        totals, stored_sum = day_total_matches(db_path)
        check(totals == stored_sum, f"the day total agrees with the stored spans ({totals} s, {stored_sum} s)")
        for p in [probe] + [p for p, _ in others.values()]:
            p.terminate()
            p.wait(5)
        app.terminate()
        app.wait(20)
    finally:
        desktop.stop()


def run_windows(binary):
    desktop = Desktop().start()
    try:
        app, db_path = start(desktop, binary, os.path.join(desktop.root, "app.log"))
        time.sleep(8)  # Orrely's own window in front: nothing to record
        end, end_window = open_probe(desktop, "probe-end")  # opened first, to end the last turn at once
        first_shown = now_utc()
        time.sleep(2)
        term = ["xterm", "-T", "Untitled", "-e", "sleep", "600"]
        xterm, xterm_window = open_window(desktop, term, "Untitled")
        xmessage, xmessage_window = open_window(desktop, ["xmessage", "-title", "Untitled", "Untitled"], "Untitled",
                                                known=(xterm_window,))
        second, second_window = open_window(desktop, term, "Untitled", known=(xterm_window, xmessage_window))
        time.sleep(2)  # the spans of the openings are stored on their own
        turns = []
        for window in (xterm_window, xmessage_window, xterm_window, xmessage_window, xterm_window, second_window):
            turns.append((window, activate(desktop, window)))
            time.sleep(4)
        switched_at = activate(desktop, end_window)
        def turn_spans():
            since = turns[0][1] - datetime.timedelta(seconds=0.5)
            got = [s for s in all_spans(db_path) if s[0] == "Untitled" and s[2] >= since]
            return got if len(got) >= len(turns) else None

        try:
            stored = wait_for(turn_spans, 20, "the spans of the Untitled windows")
        except TestFailure:
            seen = [(t, a, f"{s:.2f} s from {f.isoformat()}") for t, a, f, _, s in all_spans(db_path)]
            raise TestFailure(f"not one span for each turn; stored: {seen}")
        check(len(stored) == len(turns), f"one span for each turn ({len(stored)} for {len(turns)})")
        check(blank_spans(db_path) == 0, "no span without title, application and identifier is stored")
        first = all_spans(db_path)[0]
        check(first[0] == "probe-end" and close_to(first[2], first_shown, 0.3),
              f"the first stored span is the first window's, from when it came ({first[0]!r} from "
              f"{first[2].isoformat()}, shown at {first_shown.isoformat()})")
        ends = [at for _, at in turns[1:]] + [switched_at]
        names = {xterm_window: "xterm", xmessage_window: "xmessage", second_window: "second xterm"}
        for (title, exe, f, t, s), (window, began), ended in zip(stored, turns, ends):
            check(close_to(f, began, 0.3) and close_to(t, ended, 0.3),
                  f"{names[window]} ({exe}) has its own span, {s:.2f} s from {f.isoformat()} "
                  f"(in front from {began.isoformat()} to {ended.isoformat()})")
        apps = [exe for _, exe, _, _, _ in stored]
        check(apps[0] == apps[2] == apps[4] == apps[5] and apps[1] == apps[3] and apps[0] != apps[1],
              f"each span carries its window's application ({apps})")
        by_window = {}
        for (_, _, _, _, s), (window, _) in zip(stored, turns):
            by_window[names[window]] = by_window.get(names[window], 0) + int(s)
        check(11 <= by_window["xterm"] <= 12 and 7 <= by_window["xmessage"] <= 8,
              f"the xterm has its 12 s and the xmessage its 8 s ({by_window})")
        totals, stored_sum = day_total_matches(db_path)
        check(totals == stored_sum, f"the day total agrees with the stored spans ({totals} s, {stored_sum} s)")
        for p in (xterm, xmessage, second, end):
            p.terminate()
            p.wait(5)
        app.terminate()
        app.wait(20)
    finally:
        desktop.stop()


# Owns logind's name on the bus it is given and emits PrepareForSleep(<line>) for each line read
# ("true" or "false"), answering "sent" once the signal is flushed.
LOGIND_STAND_IN = """
import sys
from gi.repository import Gio, GLib
bus = Gio.DBusConnection.new_for_address_sync(sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                                              | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
reply = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                      GLib.Variant('(su)', ('org.freedesktop.login1', 4)), None, 0, -1, None)
print('owned' if reply.unpack()[0] == 1 else 'refused', flush=True)
for line in sys.stdin:
    bus.emit_signal(None, '/org/freedesktop/login1', 'org.freedesktop.login1.Manager', 'PrepareForSleep',
                    GLib.Variant('(b)', (line.strip() == 'true',)))
    bus.flush_sync(None)
    print('sent', flush=True)
"""


def run_sleep(binary):
    desktop = Desktop().start()
    try:
        system_bus = desktop.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = system_bus.stdout.readline().strip()
        if not address:
            raise TestFailure("the private system bus did not start")
        logind = desktop.spawn(["/usr/bin/python3", "-c", LOGIND_STAND_IN, address], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
        check(logind.stdout.readline().strip() == "owned", "the stand-in owns org.freedesktop.login1")

        def prepare_for_sleep(going):
            logind.stdin.write("true\n" if going else "false\n")
            logind.stdin.flush()
            if logind.stdout.readline().strip() != "sent":
                raise TestFailure("the stand-in did not emit PrepareForSleep")
            return now_utc()

        desktop.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
        log_path = os.path.join(desktop.root, "app.log")
        app, db_path = start(desktop, binary, log_path)
        time.sleep(2)  # the sleep watch subscribes on the main loop once capture has started
        end, end_window = open_probe(desktop, "probe-end")  # opened first, to switch at a known moment
        time.sleep(2)
        alpha, _ = open_probe(desktop, "alpha")
        shown_at = now_utc()
        time.sleep(5)
        slept_at = prepare_for_sleep(True)
        stored = wait_for(lambda: spans(db_path, "alpha"), 10, "the span open at the sleep, stored")
        # The window comes to the front before the activation returns here, later on a loaded machine;
        # the sleep is stamped by this test as it is announced.
        check(len(stored) == 1 and seen_before(stored[0][0], shown_at) and close_to(stored[0][1], slept_at, 0.3),
              f"the work before the sleep is stored up to it ({stored[0][0].isoformat()} to {stored[0][1].isoformat()}, "
              f"slept at {slept_at.isoformat()})")
        time.sleep(15)
        check(len(spans(db_path, "alpha")) == 1, "nothing is recorded while asleep")
        woke_at = prepare_for_sleep(False)
        for key in ("a", "b", "c", "d", "e", "f"):  # typing in alpha, no switch
            desktop.run(["xdotool", "key", key])
            time.sleep(1)
        switched_at = activate(desktop, end_window)
        after = wait_for(lambda: len(spans(db_path, "alpha")) == 2 and spans(db_path, "alpha"), 20,
                         "the span after the wake")
        f, t, s = after[1]
        check(close_to(f, woke_at, 0.3) and seen_before(t, switched_at) and 5 <= s <= 7.5,
              f"alpha is recorded again from the wake ({s:.2f} s from {f.isoformat()}, woke at {woke_at.isoformat()})")
        check(blank_spans(db_path) == 0, "no span without title, application and identifier is stored")
        totals, stored_sum = day_total_matches(db_path)
        check(totals == stored_sum, f"the day total agrees with the stored spans ({totals} s, {stored_sum} s)")
        for p in (alpha, end):
            p.terminate()
            p.wait(5)
        logind.stdin.close()
        app.terminate()
        app.wait(20)
    except Exception:
        log_path = os.path.join(desktop.root, "app.log")
        if os.path.exists(log_path):
            sys.stderr.write("--- application output ---\n" + open(log_path).read()[-3000:] + "\n")
        raise
    finally:
        desktop.stop()


def run_lost(binary):
    desktop = Desktop().start()
    try:
        log_path = os.path.join(desktop.root, "app.log")
        app, db_path = start(desktop, binary, log_path)
        open_probe(desktop, "probe-lost")
        shown_at = now_utc()
        time.sleep(6)
        xvfb = desktop.procs[0]
        lost_at = now_utc()
        xvfb.kill()
        xvfb.wait(10)
        code = app.wait(30)
        with open(log_path, encoding="utf-8", errors="replace") as f:
            log = f.read()
        check("orrely: the X display was lost; the current activity was saved up to now" in log,
              f"standard error says what happened ({log[-600:]!r})")
        check(code == 1, f"the application ends with status 1 ({code})")
        stored = spans(db_path, "probe-lost")
        check(len(stored) == 1, f"the open span is stored ({stored})")
        f, t, s = stored[0]
        check(abs((t - lost_at).total_seconds()) <= 3 and abs((f - shown_at).total_seconds()) <= 3 and s >= 4,
              f"up to the loss ({f.isoformat()} to {t.isoformat()}, lost at {lost_at.isoformat()})")
        totals, stored_sum = day_total_matches(db_path)
        check(totals == stored_sum, f"the day total agrees with the stored spans ({totals} s, {stored_sum} s)")
    finally:
        desktop.stop()


def run_own(binary):
    desktop = Desktop().start()
    try:
        log_path = os.path.join(desktop.root, "app.log")
        app, db_path = start(desktop, binary, log_path)
        # Orrely's window goes away (it stays running in the tray), and "alpha" is in front.
        desktop.close_window(desktop.windows_of(app.pid)[0])
        wait_for(lambda: not desktop.windows_of(app.pid), 10, "Orrely's window to hide")
        _, alpha = open_probe(desktop, "alpha")
        alpha_at = now_utc()
        time.sleep(5)
        desktop.click_tray_item(app.pid, "Open Dashboard")
        own = wait_for(lambda: desktop.windows_of(app.pid), 10, "Orrely's window")[0]
        wait_for(lambda: desktop.active_window() == own, 10, "Orrely's window in front")
        own_at = now_utc()
        time.sleep(8)
        wait_for(lambda: desktop.run(["xdotool", "windowactivate", "--sync", alpha], check=False).returncode == 0
                 and desktop.active_window() == alpha, 15, "alpha in front again")
        back_at = now_utc()
        time.sleep(6)
        open_probe(desktop, "beta")
        beta_at = now_utc()
        time.sleep(2)
        try:
            desktop.click_tray_item(app.pid, "Quit")
        except TestFailure:
            pass  # it may end before it answers the menu event
        check(app.wait(15) == 0, "'Quit' ends the process")

        stored = spans(db_path, "alpha")
        print(f"alpha: {[(f.isoformat(), t.isoformat(), s) for f, t, s in stored]}; in front from "
              f"{alpha_at.isoformat()}, Orrely's window from {own_at.isoformat()}, alpha again from "
              f"{back_at.isoformat()}, beta from {beta_at.isoformat()}", flush=True)
        check(len(stored) == 2, f"alpha has two spans, before and after Orrely's window ({len(stored)})")
        (f1, t1, s1), (f2, t2, s2) = stored
        check(abs((f1 - alpha_at).total_seconds()) <= 2 and abs((t1 - own_at).total_seconds()) <= 2,
              f"the first ends as Orrely's window comes to the front ({t1.isoformat()}, {own_at.isoformat()})")
        check(abs((f2 - back_at).total_seconds()) <= 2 and abs((t2 - beta_at).total_seconds()) <= 2,
              f"the second starts as alpha comes back ({f2.isoformat()}, {back_at.isoformat()})")
        expected = (own_at - alpha_at).total_seconds() + (beta_at - back_at).total_seconds()
        check(abs(s1 + s2 - expected) <= 2,
              f"alpha has its own {expected:.1f} s and none of Orrely's window's 8 s ({s1 + s2:.1f} s)")
        totals, stored_sum = day_total_matches(db_path)
        check(totals == stored_sum, f"the day total agrees with the stored spans ({totals} s, {stored_sum} s)")
    finally:
        desktop.stop()



RUNS = {"away": run_away, "lost": run_lost, "windows": run_windows, "sleep": run_sleep, "own": run_own}

if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in RUNS:
        sys.exit(__doc__)
    try:
        RUNS[sys.argv[2]](sys.argv[1])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
