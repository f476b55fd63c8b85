#!/usr/bin/env python3
"""The application started for real on a private desktop, checked on the span open when it ends.

  quit:    a window 10 s in front, then "Quit" in the tray menu: its span is stored up to the Quit.
  sigterm: the same ended by SIGTERM (a logout or shutdown), sighup: by SIGHUP (a closed terminal).
  sigkill: a window 40 s in front, then SIGKILL: nothing could be stored then; at the next start the
           span is stored up to the journal's last moment (at most 5 s before the kill), once.

  locked:  a window 10 s in front, then SIGTERM while another program holds a write lock on the
           database: the application still ends within 5 s with status 0, the span waits in the
           journal up to the signal, and the next start (the lock gone) stores it.
  crash_locked: a window 20 s in front and SIGKILL; the next start finds the database locked and is
           killed too before it can store the span (it is listed with the spans that wait by then);
           the start after that stores it, once.
  waiting: a window 6 s in front, then another program locks the database and a second window
           comes to the front: the first span waits for the database. Then SIGTERM, Quit or SIGKILL;
           the next start (the lock gone) stores both spans, each once: the first up to the switch,
           the second up to the end (SIGKILL: its last moment kept, at most 5 s before).
  early:   SIGTERM, SIGINT and SIGHUP at moments of the first second of a start, from the moment the
           application's code runs: each ends with status 0, as at Quit.

Usage: session_end_e2e.py <orrely executable> quit|sigterm|sighup|sigkill|locked|crash_locked|waiting|early"""
import os
import signal
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import check  # noqa: E402
from harness import Desktop, TestFailure, wait_for  # noqa: E402
from presence_e2e import BUNDLE, day_total_matches, now_utc, open_probe, spans, start  # noqa: E402


class WriteLock:
    """Another program holding a write lock on the database (BEGIN IMMEDIATE) until released."""

    def __init__(self, db_path):
        self.db = sqlite3.connect(db_path, timeout=10, isolation_level=None)
        self.db.execute("BEGIN IMMEDIATE")

    def release(self):
        self.db.execute("ROLLBACK")
        self.db.close()


def journal_of(db_path):
    return os.path.join(os.path.dirname(db_path), ".open-span")


def journal_holds(db_path, title):
    path = journal_of(db_path)
    return os.path.exists(path) and title.encode() in open(path, "rb").read()


def check_totals(db_path):
    totals, stored_sum = day_total_matches(db_path)
    check(totals == stored_sum, f"the day total agrees with the stored spans ({totals} s, {stored_sum} s)")


def kill_in_front(desktop, binary, title, seconds):
    """The application started, a window titled `title` in front for `seconds`, then SIGKILL: nothing
    of its span could be stored, the journal keeps it. Returns (db_path, probe, shown_at, killed_at)."""
    app, db_path = start(desktop, binary, os.path.join(desktop.root, "app.log"))
    probe, _ = open_probe(desktop, title)
    shown_at = now_utc()
    time.sleep(seconds)
    killed_at = now_utc()
    app.kill()
    app.wait(10)
    check(spans(db_path, title) == [], "nothing of the open span could be stored at the kill")
    check(journal_holds(db_path, title), "the open span is kept beside the database")
    return db_path, probe, shown_at, killed_at


def check_recovered(stored, shown_at, killed_at):
    """The span a later start stored: from the window's arrival up to the journal's last moment, at
    most 5 s (and the time to write) before the kill. Returns (from, to, seconds)."""
    f, t, s = stored[0]
    check(abs((f - shown_at).total_seconds()) <= 2, f"from the window's arrival ({f.isoformat()}, {shown_at.isoformat()})")
    check(t <= killed_at and (killed_at - t).total_seconds() <= 6,
          f"up to the last moment kept before the kill ({t.isoformat()}, killed {killed_at.isoformat()})")
    return f, t, s


def run_locked(binary):
    desktop = Desktop().start()
    try:
        app, db_path = start(desktop, binary, os.path.join(desktop.root, "app.log"))
        title = "probe-locked"
        probe, _ = open_probe(desktop, title)
        shown_at = now_utc()
        time.sleep(10)
        lock = WriteLock(db_path)
        ended_at = now_utc()
        t0 = time.monotonic()
        app.send_signal(signal.SIGTERM)
        code = app.wait(30)
        took = time.monotonic() - t0
        check(code == 0, f"the application ends as at Quit ({code})")
        check(took <= 5.0, f"within 5 s of the signal ({took:.2f} s)")
        check(journal_holds(db_path, title), "the span waits in the journal for the next start")
        lock.release()
        check(spans(db_path, title) == [], "nothing could be stored while the lock was held")

        again, _ = start(desktop, binary, os.path.join(desktop.root, "app2.log"))
        stored = wait_for(lambda: spans(db_path, title), 30, "the span stored at the next start", interval=0.5)
        f, t, s = stored[0]
        check(abs((f - shown_at).total_seconds()) <= 2, f"from the window's arrival ({f.isoformat()}, {shown_at.isoformat()})")
        check(abs((t - ended_at).total_seconds()) <= 0.5, f"up to the signal ({t.isoformat()}, signal {ended_at.isoformat()})")
        desktop.click_tray_item(again.pid, "Quit")
        check(again.wait(30) == 0, "the second run ends at Quit")
        check(len(spans(db_path, title)) == 1, f"stored once ({spans(db_path, title)})")
        check_totals(db_path)
        print(f"locked: SIGTERM ended the application in {took:.2f} s with status {code}; at the next start "
              f"{title} was stored {s:.2f} s, ending {(t - ended_at).total_seconds():+.3f} s from the signal")
        probe.terminate()
    finally:
        desktop.stop()


def run_crash_locked(binary):
    desktop = Desktop().start()
    try:
        title = "probe-crash-locked"
        db_path, probe, shown_at, killed_at = kill_in_front(desktop, binary, title, 20)

        # The next start meets a database another program holds, and is killed before it can store.
        lock = WriteLock(db_path)
        log2 = os.path.join(desktop.root, "app2.log")
        second = desktop.spawn([binary], env=dict(desktop.env), stdout=open(log2, "w"), stderr=subprocess.STDOUT)
        wait_for(lambda: "waits to be stored" in open(log2, errors="replace").read(), 60,
                 "the recovered span waiting for the database")
        time.sleep(2)
        # It waits with the new run's spans: listed, while the open span's file follows the new run.
        check(waiting_holds(db_path, title), "the waiting list holds the span that waits")
        check(not journal_holds(db_path, title), "the open span's file has left it to the waiting list")
        second.kill()
        second.wait(10)
        lock.release()
        check(spans(db_path, title) == [], "nothing was stored while the lock was held")
        check(waiting_holds(db_path, title), "the waiting list still holds it after the second kill")

        third, _ = start(desktop, binary, os.path.join(desktop.root, "app3.log"))
        stored = wait_for(lambda: spans(db_path, title), 30, "the span stored at the third start", interval=0.5)
        f, t, s = check_recovered(stored, shown_at, killed_at)
        desktop.click_tray_item(third.pid, "Quit")
        check(third.wait(30) == 0, "the third run ends at Quit")
        check(len(spans(db_path, title)) == 1, f"stored once ({spans(db_path, title)})")
        check_totals(db_path)
        print(f"crash_locked: {title} in front {(killed_at - shown_at).total_seconds():.1f} s before the kill; a start "
              f"killed while the database was locked; stored {s:.1f} s at the start after, once")
        probe.terminate()
    finally:
        desktop.stop()


def waiting_holds(db_path, title):
    path = os.path.join(os.path.dirname(db_path), ".waiting-spans")
    return os.path.exists(path) and title.encode() in open(path, "rb").read()


def run_waiting(binary):
    desktop = Desktop().start()
    try:
        results = []
        for how in ("sigterm", "quit", "sigkill"):
            app, db_path = start(desktop, binary, os.path.join(desktop.root, f"waiting-{how}.log"))
            first, second = f"probe-waits-{how}", f"probe-then-{how}"
            probe, _ = open_probe(desktop, first)
            shown_at = now_utc()
            time.sleep(6)
            lock = WriteLock(db_path)
            probe2, _ = open_probe(desktop, second)
            switched_at = now_utc()
            wait_for(lambda: waiting_holds(db_path, first), 30, "the closed span listed as waiting for the database")
            time.sleep(5)
            ended_at = now_utc()
            if how == "sigkill":
                app.kill()
                app.wait(10)
            else:
                if how == "quit":
                    desktop.click_tray_item(app.pid, "Quit")
                else:
                    app.send_signal(signal.SIGTERM)
                check(app.wait(30) == 0, f"{how}: the application ends with status 0")
            lock.release()
            check(spans(db_path, first) == [] and spans(db_path, second) == [],
                  f"{how}: nothing could be stored while the lock was held")

            again, _ = start(desktop, binary, os.path.join(desktop.root, f"waiting-{how}-2.log"))
            wait_for(lambda: spans(db_path, first) and spans(db_path, second), 30,
                     f"{how}: both spans stored at the next start", interval=0.5)
            desktop.click_tray_item(again.pid, "Quit")
            check(again.wait(30) == 0, f"{how}: the next run ends at Quit")
            a, b = spans(db_path, first), spans(db_path, second)
            check(len(a) == 1 and len(b) == 1, f"{how}: each stored once ({a}, {b})")
            (f1, t1, s1), (f2, t2, s2) = a[0], b[0]
            check(abs((f1 - shown_at).total_seconds()) <= 2, f"{how}: the first from its arrival ({f1}, {shown_at})")
            check(abs((t1 - switched_at).total_seconds()) <= 2, f"{how}: the first up to the switch ({t1}, {switched_at})")
            # One ends after its monotonic length, the next starts at its own observation: they meet
            # to well within a millisecond.
            check(abs((f2 - t1).total_seconds()) < 0.001, f"{how}: the second from the first's end ({f2}, {t1})")
            # The tracker's tries of the waiting span are short: the end finds it ready to keep the
            # open span up to the end's moment.
            if how == "sigkill":
                check(t2 <= ended_at and (ended_at - t2).total_seconds() <= 6,
                      f"{how}: the second up to its last moment kept ({t2}, killed {ended_at})")
            else:
                check(abs((t2 - ended_at).total_seconds()) <= 2, f"{how}: the second up to the end ({t2}, {ended_at})")
            check(not waiting_holds(db_path, first), f"{how}: no list of waiting spans is left")
            check_totals(db_path)
            results.append(f"{how}: {first} stored {s1:.2f} s (waited), {second} {s2:.2f} s, "
                           f"ending {(t2 - ended_at).total_seconds():+.2f} s from the end")
            probe.terminate()
            probe2.terminate()
        print("waiting: " + "; ".join(results))
    finally:
        desktop.stop()


def catches(pid, sig):
    """Whether process `pid` has a handler of its own for `sig` (SigCgt in /proc/PID/status)."""
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("SigCgt:"):
                return bool(int(line.split()[1], 16) & (1 << (sig - 1)))
    except OSError:
        pass
    return False


def run_early(binary):
    """The dynamic loader maps the web engine's libraries before any code of the application runs
    (0.1 to 0.25 s on a busy machine); from the moment its handlers are in place, which comes first
    of all, a signal ends the start like Quit."""
    desktop = Desktop().start()
    try:
        results = []
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for delay in (0.0, 0.1, 0.3, 0.6):
                log = open(os.path.join(desktop.root, f"early-{sig.name}-{delay}.log"), "w")
                t_start = time.monotonic()
                app = desktop.spawn([binary], env=dict(desktop.env), stdout=log, stderr=subprocess.STDOUT)
                while not catches(app.pid, sig) and app.poll() is None and time.monotonic() - t_start < 10:
                    time.sleep(0.001)
                caught_at = time.monotonic() - t_start
                time.sleep(delay)
                t0 = time.monotonic()
                app.send_signal(sig)
                code = app.wait(30)
                took = time.monotonic() - t0
                results.append((sig.name, caught_at, caught_at + delay, code, took))
                check(code == 0, f"{sig.name} {caught_at + delay:.2f} s into the start ends with status 0 ({code})")
                check(took <= 5.0, f"{sig.name} {caught_at + delay:.2f} s into the start ends within 5 s ({took:.2f} s)")
        db_path = os.path.join(desktop.env["XDG_DATA_HOME"], BUNDLE, ".sqlite3")
        if os.path.exists(db_path):
            check_totals(db_path)
        print("early: " + "; ".join(f"{n} caught from {c:.3f} s, sent at {d:.3f} s: status {code} in {t:.2f} s"
                                    for n, c, d, code, t in results))
    finally:
        desktop.stop()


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
        journal = journal_of(db_path)
        check(not os.path.exists(journal), "no open span is left for the next start")
        print(f"{how}: {title} stored {s:.1f} s ({f.isoformat()} to {t.isoformat()}), exit status {code}")
        probe.terminate()
    finally:
        desktop.stop()


def run_killed(binary):
    desktop = Desktop().start()
    try:
        title = "probe-sigkill"
        db_path, probe, shown_at, killed_at = kill_in_front(desktop, binary, title, 40)

        again, _ = start(desktop, binary, os.path.join(desktop.root, "app2.log"))
        stored = wait_for(lambda: spans(db_path, title), 30, "the span stored at the next start", interval=0.5)
        f, t, s = check_recovered(stored, shown_at, killed_at)
        check(s >= 30, f"at least 30 s of the 40 s ({s:.1f} s)")
        time.sleep(3)
        check(len(spans(db_path, title)) == 1, f"stored once ({spans(db_path, title)})")
        check(not journal_holds(db_path, title), "the journal no longer describes it")
        check_totals(db_path)
        print(f"sigkill: {title} in front {(killed_at - shown_at).total_seconds():.1f} s, "
              f"stored {s:.1f} s after the next start ({f.isoformat()} to {t.isoformat()})")
        desktop.click_tray_item(again.pid, "Quit")
        again.wait(30)
        probe.terminate()
    finally:
        desktop.stop()


if __name__ == "__main__":
    runs = {"sigkill": run_killed, "locked": run_locked, "crash_locked": run_crash_locked, "waiting": run_waiting,
            "early": run_early}
    if len(sys.argv) < 3 or sys.argv[2] not in ("quit", "sigterm", "sighup", *runs):
        sys.exit(__doc__)
    try:
        if sys.argv[2] in runs:
            runs[sys.argv[2]](sys.argv[1])
        else:
            run_ended(sys.argv[1], sys.argv[2])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
