#!/usr/bin/env python3
"""The application started for real on a private desktop, checked on what it records while the user
is away and when the X display goes away.

  away: a window left in front while the X server's idle time passes 300 s is not credited with
        the away time, and is recorded again from the next input event (no switch needed).
  lost: the X server ends while a window's span is open; the span is stored up to that moment
        and standard error says so.
  own:  Orrely's own window, opened from the tray, is in front for 8 s in the middle of another
        window's time: that time is nobody's, and the other window keeps only its own.

Usage: presence_e2e.py <orrely executable> away|lost|own"""
import datetime
import os
import sqlite3
import subprocess
import sys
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


def now_utc():
    return datetime.datetime.now(datetime.timezone.utc)


def start(desktop, binary, log_path):
    log = open(log_path, "w")
    app = desktop.spawn([binary], env=dict(desktop.env), stdout=log, stderr=subprocess.STDOUT)
    wait_for(lambda: desktop.windows_of(app.pid), 60, "the main window")
    db_path = os.path.join(desktop.env["XDG_DATA_HOME"], BUNDLE, ".sqlite3")
    wait_for(lambda: os.path.exists(db_path), 10, "the database")
    return app, db_path


def open_probe(desktop, title):
    p = desktop.spawn(["xmessage", "-title", title, title], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = wait_for(lambda: desktop.run(["xdotool", "search", "--name", title], check=False).stdout.split(), 15,
                      f"the window {title}")[0]
    wait_for(lambda: desktop.run(["xdotool", "windowactivate", "--sync", window], check=False).returncode == 0
             and desktop.active_window() == window, 15, f"{title} in front")
    return p, window


def run_away(binary):
    desktop = Desktop().start()
    try:
        app, db_path = start(desktop, binary, os.path.join(desktop.root, "app.log"))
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

        # One input event, no switch: the window is current again from then on.
        desktop.run(["xdotool", "mousemove", "20", "20"])
        back_at = now_utc()
        time.sleep(10)  # the watcher's next check hears the input
        desktop.run(["xdotool", "mousemove", "30", "30"])
        time.sleep(5)
        end, _ = open_probe(desktop, "probe-end")
        switched_at = now_utc()
        after = wait_for(lambda: len(spans(db_path, "probe-away")) == 2 and spans(db_path, "probe-away"), 20,
                         "the span after the return")
        f2, t2, s2 = after[1]
        check(abs((f2 - back_at).total_seconds()) <= 3,
              f"the window is recorded again from the input ({f2.isoformat()} against {back_at.isoformat()})")
        check(abs((t2 - switched_at).total_seconds()) <= 3, f"until the switch ({t2.isoformat()})")
        total = sum(s for _, _, s in spans(db_path, "probe-away"))
        in_front = (switched_at - shown_at).total_seconds()
        check(total < in_front - 280,
              f"the window is not credited with the away time ({total:.0f} s of {in_front:.0f} s in front)")
        totals, stored_sum = day_total_matches(db_path)
        check(totals == stored_sum, f"the day total agrees with the stored spans ({totals} s, {stored_sum} s)")
        for p in (probe, end):
            p.terminate()
            p.wait(5)
        app.terminate()
        app.wait(20)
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


if __name__ == "__main__":
    modes = {"away": run_away, "lost": run_lost, "own": run_own}
    if len(sys.argv) < 3 or sys.argv[2] not in modes:
        sys.exit(__doc__)
    try:
        modes[sys.argv[2]](sys.argv[1])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
