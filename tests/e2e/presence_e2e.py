#!/usr/bin/env python3
"""The application started for real on a private desktop, checked on what it records while the user
is away and when the X display goes away.

  away: a window left in front while the X server's idle time passes 300 s is not credited with
        the away time, and is recorded again from the next input event (no switch needed).
  lost: the X server ends while a window's span is open; the span is stored up to that moment
        and standard error says so.

Usage: presence_e2e.py <orrely executable> away|lost"""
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


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in ("away", "lost"):
        sys.exit(__doc__)
    try:
        (run_away if sys.argv[2] == "away" else run_lost)(sys.argv[1])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
