#!/usr/bin/env python3
"""The application started for real on a private desktop while another program holds the database's
write lock, checked on the time it keeps of windows that come to the front meanwhile.

  switches:      the lock held, windows A 4 s, B 3 s, C 3 s and D 1 s in front in turn, then SIGKILL;
                 the lock released, the next start stores every span closed meanwhile once, each from
                 its own switch to the next, and D (open at the kill) loses at most 5 s.
  fast_switches: the same with six windows 1.5 s apart, killed 0.2 s, 1 s and 2.5 s after the last
                 switch, a round each.
  recovered_sigterm, recovered_quit, recovered_sigkill:
                 a crash, then a start that finds the database locked (the span left by the crash
                 waits), a window W 10 s in front, then SIGTERM or Quit (or W 20 s and SIGKILL); the
                 lock released, the next start stores the span left by the crash and W, each once and
                 in that order, W up to the end (SIGKILL: at most 5 s before it).

Every case also checks the day totals against the stored spans, and that no span is stored twice.
Each prints, per window, the time it was in front (this test's own moments of activation) and the
time stored for it, relative to the first switch.

Usage: locked_e2e.py <orrely executable> switches|fast_switches|recovered_sigterm|recovered_quit|recovered_sigkill"""
import collections
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import check  # noqa: E402
from harness import Desktop, TestFailure, wait_for  # noqa: E402
from presence_e2e import activate, all_spans, now_utc, open_probe, spans, start  # noqa: E402
from session_end_e2e import (WriteLock, check_recovered, check_totals, journal_holds, kill_in_front,  # noqa: E402
                             waiting_holds)

# A switch is seen by the application within this of the activation this test brackets (the window
# manager's property change reaches both at once; the application's main loop may come a little later).
SWITCH_TOLERANCE = 0.3
# A signal or a Quit is handled on the application's main loop: a little later than it was sent.
END_TOLERANCE = 0.5
# The open span's last moment is confirmed every 5 s; a second more for the write on a busy machine.
KEPT_WITHIN = 6.0
# A switch confirmed this long before the kill has had time to be seen (and so journaled) by then.
SEEN_AFTER = 1.0


class Turn:
    """A window in front from `start` to `end`, each a (before, after) bracket of this test's clock
    around the moment it made the switch."""

    def __init__(self, title, start):
        self.title, self.start, self.end = title, start, None

    def seconds(self):
        return (mid(self.end) - mid(self.start)).total_seconds()


def mid(bracket):
    before, after = bracket
    return before + (after - before) / 2


def within(moment, bracket, tolerance):
    before, after = bracket
    return (before - moment).total_seconds() <= tolerance and (moment - after).total_seconds() <= tolerance


def switch_to(desktop, window):
    """Brings `window` to the front; the bracket of this test's clock around the switch."""
    before = now_utc()
    return before, activate(desktop, window)


def settle(predicate, timeout, what):
    """Waits for `predicate` within `timeout`, without failing: what was reached is judged after."""
    try:
        return wait_for(predicate, timeout, what, interval=0.5)
    except TestFailure:
        return None


def kill(app):
    before = now_utc()
    app.kill()
    after = now_utc()
    app.wait(10)
    return before, after


def quit_from_tray(desktop, app):
    """"Quit" in the tray menu; the bracket of the click. The menu is looked up first, so the bracket
    holds the click alone. The application may end before it answers the click."""
    item = desktop.tray_item(app.pid, "Quit")
    before = now_utc()
    desktop.click_found_tray_item(item, check=False)
    return before, now_utc()


def stored_in(db_path, title, since, until):
    """The spans stored for `title` that overlap the period from `since` to `until`."""
    return [s for s in spans(db_path, title) if s[1] > since and s[0] < until]


def rel(moment, origin):
    return f"{(moment - origin).total_seconds():+.2f}"


def credit(db_path, turns, since, until):
    """(seconds in front, seconds of it stored for its own window, seconds stored outside its own
    window's time) of the turns, by this test's clock."""
    in_front = own = elsewhere = 0.0
    for turn in turns:
        began, ended = mid(turn.start), mid(turn.end)
        in_front += turn.seconds()
        for f, t, s in stored_in(db_path, turn.title, since, until):
            overlap = max(0.0, (min(t, ended) - max(f, began)).total_seconds())
            own += overlap
            elsewhere += s - overlap
    return in_front, own, elsewhere


def figures(db_path, turns, since, until, origin):
    """One line per window: its time in front by this test's clock, and the time stored for it;
    then the time lost and the time stored outside its own window, altogether."""
    lines = []
    for turn in turns:
        got = stored_in(db_path, turn.title, since, until)
        kept = "; ".join(f"{rel(f, origin)}..{rel(t, origin)} ({s:.2f} s)" for f, t, s in got) or "nothing"
        lines.append(f"  {turn.title}: in front {rel(mid(turn.start), origin)}..{rel(mid(turn.end), origin)} "
                     f"({turn.seconds():.2f} s), stored {kept}")
    in_front, own, elsewhere = credit(db_path, turns, since, until)
    lines.append(f"  altogether: {in_front:.2f} s in front, {own:.2f} s of it stored for its own window, "
                 f"{in_front - own:.2f} s lost, {elsewhere:.2f} s stored outside its own window's time")
    return "\n".join(lines)


def check_no_repeats(db_path):
    starts = collections.Counter((title, f) for title, _, f, _, _ in all_spans(db_path))
    twice = [(title, f.isoformat()) for (title, f), n in starts.items() if n > 1]
    check(not twice, f"no span is stored twice ({twice})")


def check_nothing_waits(db_path, titles):
    left = [t for t in titles if journal_holds(db_path, t) or waiting_holds(db_path, t)]
    check(not left, f"nothing of them waits beside the database any more ({left})")


def judge_turns(db_path, turns, since, killed):
    """The spans of the turns between `since` (the lock) and the kill: a span closed by a switch seen
    before the kill is stored once from its switch to the next; the last ones, open at the kill (or
    closed by a switch just before it), are stored at most once, never past their end, and lose at
    most what the journal's confirmation interval allows altogether. Returns the seconds lost."""
    until = killed[1]
    stored = {turn.title: stored_in(db_path, turn.title, since, until) for turn in turns}
    for turn in turns:
        got = stored[turn.title]
        check(len(got) <= 1, f"{turn.title} is stored at most once ({len(got)} spans)")
        seen = (killed[0] - turn.end[1]).total_seconds() >= SEEN_AFTER
        if seen:
            check(len(got) == 1, f"{turn.title}, closed before the kill, is stored")
        if got:
            f, t, s = got[0]
            check(within(f, turn.start, SWITCH_TOLERANCE),
                  f"{turn.title} is stored from its own switch ({f.isoformat()}, switched "
                  f"{turn.start[0].isoformat()} to {turn.start[1].isoformat()})")
            if seen:
                check(within(t, turn.end, SWITCH_TOLERANCE),
                      f"{turn.title} is stored up to the next switch ({t.isoformat()}, switched "
                      f"{turn.end[0].isoformat()} to {turn.end[1].isoformat()}; "
                      f"{(t - mid(turn.end)).total_seconds():+.2f} s)")
            else:
                check((t - turn.end[1]).total_seconds() <= SWITCH_TOLERANCE,
                      f"{turn.title} is stored no further than its end ({t.isoformat()}, "
                      f"ended {turn.end[1].isoformat()})")
    in_front, own, _ = credit(db_path, turns, since, until)
    lost = in_front - own
    check(lost <= KEPT_WITHIN, f"at most 5 s is lost to the kill ({lost:.2f} s of {in_front:.2f} s in front)")
    titles = {turn.title for turn in turns}
    others = [(title, f.isoformat(), round(s, 2)) for title, _, f, t, s in all_spans(db_path)
              if t > since and f < until and title not in titles]
    check(not others, f"nothing else is stored for the time of the lock ({others})")
    return lost


def locked_round(desktop, binary, tag, stays):
    """One run: the application started, windows opened, the lock taken, the windows `stays`
    ((title, seconds) in turn) brought to the front, SIGKILL; the lock released, the next start.
    Prints the figures, then judges them."""
    log = os.path.join(desktop.root, f"{tag}.log")
    app, db_path = start(desktop, binary, log)
    opened_at = now_utc()
    # The window in front when the lock is taken: its span is open then, and closes at the first switch.
    first = f"{tag}-before"
    windows = {title: open_probe(desktop, title) for title in [first] + [title for title, _ in stays]}
    # Windows in front for less than a second are not stored, their time carried into the next span:
    # the openings settle before the switch to the first window, so that its span starts there.
    time.sleep(2)
    turns = [Turn(first, switch_to(desktop, windows[first][1]))]
    time.sleep(1.5)
    lock = WriteLock(db_path)
    locked_at = now_utc()
    for title, stay in stays:
        switched = switch_to(desktop, windows[title][1])
        turns[-1].end = switched
        turns.append(Turn(title, switched))
        time.sleep(stay)
    killed = kill(app)
    turns[-1].end = killed
    lock.release()
    check(all(stored_in(db_path, turn.title, locked_at, killed[1]) == [] for turn in turns),
          f"{tag}: nothing was stored while the lock was held")

    again, _ = start(desktop, binary, os.path.join(desktop.root, f"{tag}-2.log"))
    titles = [turn.title for turn in turns]
    settle(lambda: not any(journal_holds(db_path, t) or waiting_holds(db_path, t) for t in titles), 30,
           "what waited stored")
    desktop.click_tray_item(again.pid, "Quit")
    check(again.wait(30) == 0, f"{tag}: the next run ends at Quit")
    origin = turns[1].start[0]
    print(f"{tag}: killed {(killed[0] - turns[-1].start[1]).total_seconds():.2f} s after the last switch; "
          f"by this test's clock from the first switch:\n" + figures(db_path, turns, locked_at, killed[1], origin),
          flush=True)
    try:
        lost = judge_turns(db_path, turns, locked_at, killed)
    except TestFailure:
        print(f"{tag}: every span stored since the windows were opened:\n" + "\n".join(
            f"  {title}: {rel(f, origin)}..{rel(t, origin)} ({s:.2f} s)"
            for title, _, f, t, s in all_spans(db_path) if t > opened_at), flush=True)
        raise
    check_no_repeats(db_path)
    check_totals(db_path)
    check_nothing_waits(db_path, titles)
    for p, _ in windows.values():
        p.terminate()
        p.wait(5)
    return f"{tag}: {lost:.2f} s lost"


def run_switches(binary):
    desktop = Desktop().start()
    try:
        print(locked_round(desktop, binary, "switches", [("A", 4), ("B", 3), ("C", 3), ("D", 1)]))
    finally:
        desktop.stop()


def run_fast_switches(binary):
    """Rounds killed at different moments after the last switch; each round is judged, and the
    figures of all are printed before any failure is told."""
    desktop = Desktop().start()
    try:
        results, failures = [], []
        for n, delay in enumerate((0.2, 1.0, 2.5), 1):
            tag = f"fast{n}"
            stays = [(f"{tag}-w{i}", 1.5) for i in range(1, 6)] + [(f"{tag}-w6", delay)]
            try:
                results.append(locked_round(desktop, binary, tag, stays))
            except TestFailure as e:
                print(f"{tag}: FAILED: {e}", flush=True)
                failures.append(f"{tag}: {e}")
        if failures:
            raise TestFailure("; ".join(failures))
        print("fast_switches: " + "; ".join(results))
    finally:
        desktop.stop()


def run_recovered(binary, how):
    desktop = Desktop().start()
    try:
        recovered = "probe-recovered"
        db_path, probe, shown_at, crashed_at = kill_in_front(desktop, binary, recovered, 8)

        lock = WriteLock(db_path)
        second_at = now_utc()
        log2 = os.path.join(desktop.root, "app2.log")
        second, _ = start(desktop, binary, log2)
        wait_for(lambda: "waits to be stored" in open(log2, errors="replace").read(), 60,
                 "the recovered span waiting for the database")
        title = f"probe-W-{how}"
        before = now_utc()
        w_probe, _ = open_probe(desktop, title)
        w = Turn(title, (before, now_utc()))
        time.sleep(20 if how == "sigkill" else 10)
        if how == "sigkill":
            w.end = kill(second)
        else:
            if how == "quit":
                w.end = quit_from_tray(desktop, second)
            else:
                sent = now_utc()
                second.send_signal(signal.SIGTERM)
                w.end = (sent, now_utc())
            code = second.wait(30)
            took = (now_utc() - w.end[0]).total_seconds()
            print(f"recovered_{how}: the run that found the database locked ended {took:.2f} s after the "
                  f"{'Quit' if how == 'quit' else 'signal'}, status {code}", flush=True)
            check(code == 0, f"the application ends with status 0 ({code})")
        lock.release()
        check(spans(db_path, recovered) == [] and spans(db_path, title) == [],
              "nothing was stored while the lock was held")

        third_at = now_utc()
        third, _ = start(desktop, binary, os.path.join(desktop.root, "app3.log"))
        settle(lambda: spans(db_path, recovered) and [s for s in spans(db_path, title) if s[0] < third_at], 30,
               "the recovered span and W stored")
        desktop.click_tray_item(third.pid, "Quit")
        check(third.wait(30) == 0, "the third run ends at Quit")

        rec = spans(db_path, recovered)
        got = [s for s in spans(db_path, title) if s[0] < third_at]
        origin = w.start[0]
        rec_text = "; ".join(f"{s:.2f} s" for _, _, s in rec) or "nothing"
        got_text = "; ".join(f"{rel(f, origin)}..{rel(t, origin)} ({s:.2f} s, ending "
                             f"{(t - mid(w.end)).total_seconds():+.2f} s from the {'kill' if how == 'sigkill' else 'end'})"
                             for f, t, s in got) or "nothing"
        print(f"recovered_{how}: {recovered} in front {(crashed_at - shown_at).total_seconds():.2f} s before the "
              f"crash, stored {rec_text}; {title} in front {rel(mid(w.start), origin)}..{rel(mid(w.end), origin)} "
              f"({w.seconds():.2f} s) in the run that found the database locked, stored {got_text}", flush=True)

        check(len(rec) == 1, f"the span left by the crash is stored once ({len(rec)} spans)")
        check_recovered(rec, shown_at, crashed_at)
        check(len(got) == 1, f"{title} is stored once ({len(got)} spans, {w.seconds():.2f} s in front)")
        f, t, s = got[0]
        check(within(f, w.start, SWITCH_TOLERANCE),
              f"{title} is stored from its arrival ({f.isoformat()}, shown {w.start[0].isoformat()} to "
              f"{w.start[1].isoformat()})")
        if how == "sigkill":
            check((t - w.end[1]).total_seconds() <= SWITCH_TOLERANCE
                  and (w.end[0] - t).total_seconds() <= KEPT_WITHIN,
                  f"{title} is stored up to its last moment kept, at most 5 s before the kill ({t.isoformat()}, "
                  f"killed {w.end[0].isoformat()})")
        else:
            check(within(t, w.end, END_TOLERANCE),
                  f"{title} is stored up to the {how} ({t.isoformat()}, sent {w.end[0].isoformat()} to "
                  f"{w.end[1].isoformat()})")
        order = [(name, f) for name, _, f, _, _ in all_spans(db_path) if name in (recovered, title) and f < third_at]
        check([name for name, _ in order] == [recovered, title] and order[0][1] < order[1][1],
              f"the span left by the crash is stored first, then {title} ({[n for n, _ in order]})")
        others = [(name, f.isoformat()) for name, _, f, _, _ in all_spans(db_path)
                  if second_at <= f < third_at and name != title]
        check(not others, f"nothing else is stored for the run that found the database locked ({others})")
        check_no_repeats(db_path)
        check_totals(db_path)
        check_nothing_waits(db_path, (recovered, title))
        probe.terminate()
        w_probe.terminate()
    finally:
        desktop.stop()


RUNS = {
    "switches": run_switches,
    "fast_switches": run_fast_switches,
    "recovered_sigterm": lambda binary: run_recovered(binary, "sigterm"),
    "recovered_quit": lambda binary: run_recovered(binary, "quit"),
    "recovered_sigkill": lambda binary: run_recovered(binary, "sigkill"),
}

if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in RUNS:
        sys.exit(__doc__)
    try:
        RUNS[sys.argv[2]](sys.argv[1])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
