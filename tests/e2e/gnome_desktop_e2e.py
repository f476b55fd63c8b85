#!/usr/bin/env python3
"""The application started for real in a headless GNOME Shell that runs the desktop icons
extension (Debian's gnome-shell-extension-desktop-icons-ng): a window is in front, then the desktop
gets the focus twice (every window minimised, then a click on the desktop), and then the overview
(Activities) is shown and searched in, with the window back in front in between and at the end. No
span of the desktop is stored, nothing is stored while the overview is shown (though the Shell
leaves the focus on the window), and the window's time is stored without the desktop's and the
overview's.

Usage: gnome_desktop_e2e.py <orrely executable>"""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import check  # noqa: E402
from compositor_lost_e2e import (NOBODY, Compositor, bring_to_front, log_in_with_extension, show_in_front,  # noqa: E402
                                 start_in_session)
from harness import Desktop, wait_for, TestFailure  # noqa: E402
from presence_e2e import all_spans, now_utc, spans  # noqa: E402

DING = "ding@rastersoft.com"
DESKTOP = "@!0,0;BDHF"  # the desktop window of the one monitor, at 0,0
PROBE = "probe-desktop"
IN_FRONT = 6  # seconds the probe window stays in front each time
ON_THE_DESKTOP = 12  # seconds the desktop keeps the focus each time
IN_OVERVIEW = 6  # seconds the overview is shown and searched in


def ask_test_extension(compositor, method, *args):
    """A call to the test's window extension in the Shell; its answer as gdbus prints it."""
    return subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                           "/test/orrely/Activate", "--method", "test.orrely.Activate." + method] + list(args),
                          env=compositor.user_env, capture_output=True, text=True).stdout.strip()


def focused(compositor):
    return ask_test_extension(compositor, "Focused")[2:-3]  # ('title',)


def in_front(compositor, title):
    """Waits until the window titled `title` has the focus; the moment it was seen to."""
    wait_for(lambda: focused(compositor) == title, 20, f"{title} to have the focus")
    return now_utc()


def run(binary):
    check(os.path.isdir(os.path.join("/usr/share/gnome-shell/extensions", DING)),
          "the desktop icons extension is installed (gnome-shell-extension-desktop-icons-ng, scripts/setup.sh)")
    desktop = Desktop()
    compositor = Compositor("gnome", desktop)
    try:
        compositor.start()
        # Without the folder it shows, the desktop icons extension opens no window.
        folder = os.path.join(compositor.user_env["HOME"], "Desktop")
        os.makedirs(folder, exist_ok=True)
        if os.geteuid() == 0:
            os.chown(folder, NOBODY, NOBODY)
        log_in_with_extension(compositor, binary, also=(DING,))
        app, log_path, db_path = start_in_session(compositor, binary, "window capture: Wayland (GNOME Shell extension)")
        wait_for(lambda: "true" in ask_test_extension(compositor, "Shown", DESKTOP), 60, "the desktop icons extension's desktop")
        client = show_in_front(compositor, PROBE)
        # Orrely's own window may have come to the front after the probe was shown.
        bring_to_front(compositor, PROBE)
        probe_from = in_front(compositor, PROBE)

        def overview_with_search():
            opened_at = now_utc()
            ask_test_extension(compositor, "Overview", "true")
            wait_for(lambda: "true" in ask_test_extension(compositor, "OverviewShown"), 20, "the overview shown")
            ask_test_extension(compositor, "Search", "fire")
            check(focused(compositor) == PROBE, "the Shell leaves the focus on the window under the overview")
            return opened_at

        def leave_overview():
            left_at = now_utc()
            ask_test_extension(compositor, "Overview", "false")
            in_front(compositor, PROBE)
            return left_at

        def back_from_the_desktop():
            bring_to_front(compositor, PROBE)
            return in_front(compositor, PROBE)

        # (how the desktop or the overview comes and the moment it did, how long it stays, how the probe
        # comes back and the moment it did): the moments each was in front.
        ways = [("every window minimised", lambda: (ask_test_extension(compositor, "Minimize", PROBE),
                                                    in_front(compositor, DESKTOP))[1],
                 ON_THE_DESKTOP, back_from_the_desktop),
                ("a click on the desktop", lambda: (bring_to_front(compositor, DESKTOP),
                                                    in_front(compositor, DESKTOP))[1],
                 ON_THE_DESKTOP, back_from_the_desktop),
                ("the overview searched in", overview_with_search, IN_OVERVIEW, leave_overview)]
        probe_times, desktop_times = [], []
        for what, away, stay, back in ways:
            time.sleep(IN_FRONT)
            desktop_from = away()
            probe_times.append((probe_from, desktop_from))
            time.sleep(stay)
            probe_from = back()
            desktop_times.append((what, desktop_from, probe_from))
        time.sleep(IN_FRONT)
        quit_at = now_utc()
        probe_times.append((probe_from, quit_at))
        app.send_signal(signal.SIGTERM)
        code = app.wait(30)
        check(code == 0, f"the application ends with status 0 ({code})")

        stored = all_spans(db_path)
        print(f"gnome desktop: every stored span {[(t, a, round(s, 1)) for t, a, _, _, s in stored]}")
        of_the_desktop = spans(db_path, DESKTOP)
        overlaps = []
        for what, f, t in desktop_times:
            # Stored time of any window within the desktop's time (a second's grace at either end).
            overlap = sum(max(0.0, (min(to, t).timestamp() - 1) - (max(fr, f).timestamp() + 1))
                          for _, _, fr, to, _ in stored)
            overlaps.append((what, overlap))
            print(f"gnome desktop, {what}: away from the probe window {(t - f).total_seconds():.1f} s; "
                  f"stored meanwhile {overlap:.1f} s")
        print(f"gnome desktop: stored for the desktop {sum(s for _, _, s in of_the_desktop):.1f} s in "
              f"{len(of_the_desktop)} span(s)")
        probe = spans(db_path, PROBE)
        stored_probe = sum(s for _, _, s in probe)
        spent = sum((t - f).total_seconds() for f, t in probe_times)
        print(f"gnome desktop: the probe window in front {spent:.1f} s; stored {stored_probe:.1f} s in "
              f"{len(probe)} span(s)")
        for what, overlap in overlaps:
            check(overlap == 0, f"nothing is stored while the desktop or the overview is in front ({what}: "
                                f"{overlap:.1f} s)")
        check(not of_the_desktop, f"no span of the desktop is stored ({of_the_desktop})")
        # Each of its four times may begin up to a second late (a switch confirmed by the next snapshot).
        check(spent - 4 <= stored_probe <= spent + 1,
              f"the probe window's time is stored ({stored_probe:.1f} s of {spent:.1f} s)")
        client.kill()
    finally:
        desktop.stop()
        compositor.stop()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    try:
        run(sys.argv[1])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
