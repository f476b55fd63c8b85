#!/usr/bin/env python3
"""The application started for real on a private desktop, checked on the span open when it ends.

  quit:    a window 10 s in front, then "Quit" in the tray menu: its span is stored up to the Quit.
  sigterm: the same ended by SIGTERM (a logout or shutdown), sighup: by SIGHUP (a closed terminal).
  sigkill: a window 40 s in front, then SIGKILL: nothing could be stored then; at the next start the
           span is stored up to the journal's last moment (at most 5 s before the kill), once.

Usage: session_end_e2e.py <orrely executable> quit|sigterm|sighup|sigkill"""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import check  # noqa: E402
from harness import Desktop, TestFailure, wait_for  # noqa: E402
from presence_e2e import day_total_matches, now_utc, open_probe, spans, start  # noqa: E402


def run_ended(binary, how):
    desktop = Desktop().start()
    try:
        app, db_path = start(desktop, binary, os.path.join(desktop.root, "app.log"))
        title = f"probe-{how}"
        probe, _ = open_probe(desktop, title)
        shown_at = now_utc()
        time.sleep(10)
        ended_at = now_utc()
        if how == "quit":
            desktop.click_tray_item(app.pid, "Quit")
        else:
            app.send_signal(signal.SIGTERM if how == "sigterm" else signal.SIGHUP)
        code = app.wait(30)
        check(code == 0, f"the application ends as at Quit ({code})")
        stored = spans(db_path, title)
        check(len(stored) == 1, f"the open span is stored once ({stored})")
        f, t, s = stored[0]
        check(abs((f - shown_at).total_seconds()) <= 2, f"from the window's arrival ({f.isoformat()}, {shown_at.isoformat()})")
        check(abs((t - ended_at).total_seconds()) <= 2, f"up to the end ({t.isoformat()}, ended {ended_at.isoformat()})")
        check(9 <= s <= 12, f"about 10 s ({s:.1f} s)")
        totals, stored_sum = day_total_matches(db_path)
        check(totals == stored_sum, f"the day total agrees with the stored spans ({totals} s, {stored_sum} s)")
        journal = os.path.join(os.path.dirname(db_path), ".open-span")
        check(not os.path.exists(journal), "no open span is left for the next start")
        print(f"{how}: {title} stored {s:.1f} s ({f.isoformat()} to {t.isoformat()}), exit status {code}")
        probe.terminate()
    finally:
        desktop.stop()


def run_killed(binary):
    desktop = Desktop().start()
    try:
        app, db_path = start(desktop, binary, os.path.join(desktop.root, "app.log"))
        title = "probe-sigkill"
        probe, _ = open_probe(desktop, title)
        shown_at = now_utc()
        time.sleep(40)
        killed_at = now_utc()
        app.kill()
        app.wait(10)
        check(spans(db_path, title) == [], "nothing of the open span could be stored at the kill")
        journal = os.path.join(os.path.dirname(db_path), ".open-span")
        check(os.path.exists(journal), "the open span is kept beside the database")

        again, _ = start(desktop, binary, os.path.join(desktop.root, "app2.log"))
        stored = wait_for(lambda: spans(db_path, title), 30, "the span stored at the next start", interval=0.5)
        f, t, s = stored[0]
        check(abs((f - shown_at).total_seconds()) <= 2, f"from the window's arrival ({f.isoformat()}, {shown_at.isoformat()})")
        check(t <= killed_at and (killed_at - t).total_seconds() <= 6,
              f"up to the last moment kept before the kill ({t.isoformat()}, killed {killed_at.isoformat()})")
        check(s >= 30, f"at least 30 s of the 40 s ({s:.1f} s)")
        time.sleep(3)
        check(len(spans(db_path, title)) == 1, f"stored once ({spans(db_path, title)})")
        check(not os.path.exists(journal) or open(journal, "rb").read().find(title.encode()) < 0,
              "the journal no longer describes it")
        totals, stored_sum = day_total_matches(db_path)
        check(totals == stored_sum, f"the day total agrees with the stored spans ({totals} s, {stored_sum} s)")
        print(f"sigkill: {title} in front {(killed_at - shown_at).total_seconds():.1f} s, "
              f"stored {s:.1f} s after the next start ({f.isoformat()} to {t.isoformat()})")
        desktop.click_tray_item(again.pid, "Quit")
        again.wait(30)
        probe.terminate()
    finally:
        desktop.stop()


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in ("quit", "sigterm", "sighup", "sigkill"):
        sys.exit(__doc__)
    try:
        if sys.argv[2] == "sigkill":
            run_killed(sys.argv[1])
        else:
            run_ended(sys.argv[1], sys.argv[2])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
