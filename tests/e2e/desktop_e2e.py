#!/usr/bin/env python3
"""The application started for real beside the desktop's own programs: the time the desktop itself is
in front belongs to no window, as when no window is active.

  x11:  under Xvfb and openbox, `pcmanfm --desktop` and `xfdesktop` in turn (each on a desktop of its
        own); a click on an empty spot of the desktop brings it to the front for 6 s in the middle
        of a window's time. No span of the desktop is stored, the window's span ends as the desktop
        comes, and the next window is recorded from its own moment.
  kwin: a headless KWin with the real `plasmashell`; Show Desktop, and later every window
        minimised, hand the focus to Plasma's desktop window for 6 s each; then the application
        launcher, opened by a click on its panel button, and krunner are in front and typed in for
        6 s each: nothing is stored for any of that time, and the window in front before each ends
        its span as it comes.
  nowm: an X server without a window manager (no one publishes _NET_ACTIVE_WINDOW): standard error
        says once that tracking needs an EWMH window manager, eight focus changes store nothing,
        and once openbox starts the window it brings to the front is recorded.

Usage: desktop_e2e.py <orrely executable> x11|kwin|nowm"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from activation_e2e import KWin  # noqa: E402
from app_e2e import BUNDLE, check  # noqa: E402
from compositor_lost_e2e import Compositor  # noqa: E402
from harness import Desktop, TestFailure, wait_for  # noqa: E402
from kwin_input import KEY_ESC, FakeInput  # noqa: E402
from presence_e2e import (activate, all_spans, blank_spans, day_total_matches, now_utc, open_probe,  # noqa: E402
                          seen_before, spans, start)

HERE = os.path.dirname(os.path.abspath(__file__))
NO_WM_MESSAGE = "does not publish the active window (_NET_ACTIVE_WINDOW)"


def stored_within(db_path, begin, end, next_title):
    """The stored seconds that fall between `begin` and `end`, and the spans they belong to; but for
    the window titled `next_title` that ended that time (it came to the front a moment before the
    test saw it there)."""
    seconds, which = 0.0, []
    for title, app, f, t, _ in all_spans(db_path):
        if title == next_title and f >= begin:
            continue
        overlap = (min(t, end) - max(f, begin)).total_seconds()
        if overlap > 0:
            seconds += overlap
            which.append((title, app, round(overlap, 2)))
    return seconds, which


def returned_between(observed, closed, returned):
    """Whether a window's span that began at `observed` began as the popup before it closed at
    `closed` or at the latest as the test saw the window in front at `returned`."""
    return (observed - closed).total_seconds() >= -0.3 and (observed - returned).total_seconds() <= 0.3


def check_totals(db_path):
    check(blank_spans(db_path) == 0, "no span without title, application and identifier is stored")
    totals, stored_sum = day_total_matches(db_path)
    check(totals == stored_sum, f"the day total agrees with the stored spans ({totals} s, {stored_sum} s)")


# --- X11 ------------------------------------------------------------------------------------------

def window_type(desktop, window):
    return desktop.run(["xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE"], check=False).stdout


def desktop_window(desktop):
    """The shown window of type _NET_WM_WINDOW_TYPE_DESKTOP, as xdotool names windows."""
    out = desktop.run(["xprop", "-root", "_NET_CLIENT_LIST"], check=False).stdout
    ids = [int(w, 16) for w in (out.split("#", 1)[1] if "#" in out else "").replace(",", " ").split()]
    for w in ids:
        if "_NET_WM_WINDOW_TYPE_DESKTOP" in window_type(desktop, w) and desktop.is_viewable(str(w)):
            return str(w)
    return None


def click_desktop(desktop, window):
    """A click on an empty spot of the desktop (its icons are at the top left, the probes' windows
    too), and whether the desktop is then in front."""
    desktop.run(["xdotool", "mousemove", "1300", "900", "click", "1"], check=False)
    try:
        wait_for(lambda: desktop.active_window() == window, 2, "the desktop in front")
        return True
    except TestFailure:
        return False


def run_x11_desktop(binary, name, args, title):
    desktop = Desktop().start()
    try:
        program = desktop.spawn(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        desk = wait_for(lambda: desktop_window(desktop), 60, f"{name}'s desktop window")
        app, db_path = start(desktop, binary, os.path.join(desktop.root, "app.log"))
        _, alpha = open_probe(desktop, "alpha")
        alpha_at = now_utc()
        time.sleep(3)
        wait_for(lambda: click_desktop(desktop, desk), 20, f"{name}'s desktop in front after a click")
        desk_at = now_utc()
        time.sleep(6)
        _, beta = open_probe(desktop, "beta")
        beta_at = now_utc()
        time.sleep(2)
        activate(desktop, alpha)  # beta's span ends and is stored
        wait_for(lambda: spans(db_path, "beta"), 20, "beta's span")

        stored, which = stored_within(db_path, desk_at, beta_at, "beta")
        in_front = (beta_at - desk_at).total_seconds()
        print(f"{name}: stored {stored:.1f} s of the {in_front:.1f} s the desktop was in front {which}", flush=True)
        check(program.poll() is None, f"{name} runs")
        desktop_spans = [s for s in all_spans(db_path) if s[0] == title or s[1] in (name, title)]
        check(not desktop_spans, f"no span of {name}'s desktop is stored ({desktop_spans})")
        check(stored <= 0.5, f"nothing is stored while {name}'s desktop is in front ({stored:.2f} s, {which})")
        first = spans(db_path, "alpha")[0]
        check(seen_before(first[1], desk_at),
              f"alpha's span ends as the desktop comes to the front ({first[1].isoformat()}, "
              f"clicked {desk_at.isoformat()})")
        check(abs((first[0] - alpha_at).total_seconds()) <= 1.5, f"alpha's span begins when it came ({first[0]})")
        after = spans(db_path, "beta")[0]
        check(seen_before(after[0], beta_at), f"beta is recorded from its own moment ({after[0].isoformat()}, "
                                              f"in front {beta_at.isoformat()})")
        check_totals(db_path)
        app.terminate()
        app.wait(20)
    finally:
        desktop.stop()


def run_x11(binary):
    run_x11_desktop(binary, "pcmanfm", ["pcmanfm", "--desktop"], "pcmanfm")
    run_x11_desktop(binary, "xfdesktop", ["xfdesktop"], "Desktop")


def run_nowm(binary):
    desktop = Desktop(window_manager=False).start()
    try:
        log_path = os.path.join(desktop.root, "app.log")
        app, db_path = start(desktop, binary, log_path)
        said = lambda: open(log_path, encoding="utf-8", errors="replace").read().count(NO_WM_MESSAGE)  # noqa: E731
        wait_for(said, 30, "the word that the window manager publishes no active window")
        windows = []
        for title in ("one", "two"):
            desktop.spawn(["xmessage", "-title", title, title], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            windows.append(wait_for(lambda: desktop.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                                        check=False).stdout.split(), 15, f"the window {title}")[0])
        changes = 0
        for i in range(8):
            w = windows[i % 2]
            if desktop.run(["xdotool", "windowfocus", "--sync", w], check=False).returncode == 0:
                changes += 1
            time.sleep(0.5)
        check(changes == 8, f"eight focus changes ({changes})")
        wm_at = now_utc()
        check(said() == 1, f"standard error says it once ({said()} times)")

        # A window manager comes later: what it brings to the front is recorded from then on.
        desktop.start_window_manager()
        wait_for(desktop.has_window_manager, 20, "openbox")
        _, late = open_probe(desktop, "late")
        late_at = now_utc()
        time.sleep(3)
        app.terminate()
        check(app.wait(20) == 0, "SIGTERM ends the application")
        stored = all_spans(db_path)
        print(f"nowm: stored {[(t, a, f.isoformat(), round(s, 2)) for t, a, f, _, s in stored]}; "
              f"window manager from {wm_at.isoformat()}", flush=True)
        check(not [s for s in stored if s[2] < wm_at], f"nothing is stored before the window manager came ({stored})")
        late_spans = spans(db_path, "late")
        check(len(late_spans) == 1 and seen_before(late_spans[0][0], late_at),
              f"the window in front once the window manager runs is recorded ({late_spans})")
        check(said() == 1, "said once only")
        check_totals(db_path)
    finally:
        desktop.stop()


# --- KWin with plasmashell ------------------------------------------------------------------------

def run_kwin(binary):
    desktop = Desktop()  # its temporary HOME and XDG_* directories only: no X server
    compositor = Compositor("kwin", desktop)
    try:
        compositor.start()
        kwin = KWin(compositor)
        kwin.setup()
        env = dict(desktop.env)
        env.pop("DISPLAY", None)
        env.update(compositor.client_env())
        plasma_env = dict(env, QT_QPA_PLATFORM="wayland", KDE_FULL_SESSION="true", XDG_CURRENT_DESKTOP="KDE")
        # Plasma's shell will not load its desktop without the activity manager.
        desktop.spawn(["/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd"], env=plasma_env,
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: subprocess.run(["gdbus", "call", "--address", compositor.bus, "--dest", "org.kde.ActivityManager",
                                         "--object-path", "/ActivityManager/Activities", "--method",
                                         "org.kde.ActivityManager.Activities.CurrentActivity"],
                                        capture_output=True).returncode == 0, 30, "the activity manager")
        plasma_log = open(os.path.join(compositor.runtime, "plasmashell.log"), "w")
        plasma = desktop.spawn(["plasmashell"], env=plasma_env, stdout=plasma_log, stderr=subprocess.STDOUT)
        has_desktop = "workspace.clientList().some(function (c) { return c.desktopWindow; })"
        wait_for(lambda: kwin.ask(has_desktop) == "true", 90, "Plasma's desktop window")

        log_path = os.path.join(desktop.root, "app.log")
        app = desktop.spawn([binary], env=env, stdout=open(log_path, "w"), stderr=subprocess.STDOUT)
        db_path = os.path.join(env["XDG_DATA_HOME"], BUNDLE, ".sqlite3")
        wait_for(lambda: os.path.exists(db_path), 60, "the database")
        wait_for(lambda: "window capture: Wayland (KWin script)" in open(log_path, errors="replace").read(), 60,
                 "the capture through the KWin script")
        probes = []

        def show(title):
            client = desktop.spawn(["/usr/bin/python3", os.path.join(HERE, "..", "wayland", "wayland_client.py"),
                                    "orrely-probe", title], env=dict(env, PATH="/usr/bin:/bin"), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            check(client.stdout.readline().strip() == "ready", f"the probe window {title} is shown")
            probes.append(client)
            return bring(title)

        def bring(title):
            def in_front():
                kwin.activate(title)
                return kwin.focused() == title
            wait_for(in_front, 20, f"{title} in front")
            return now_utc()

        def desktop_in_front(action, what):
            kwin.script(action)
            wait_for(lambda: kwin.focused().startswith("Desktop @"), 20, f"Plasma's desktop in front after {what}")
            return now_utc()

        alpha_at = show("alpha")
        time.sleep(3)
        shown_at = desktop_in_front("workspace.slotToggleShowDesktop();", "Show Desktop")
        time.sleep(6)
        back_at = bring("alpha")
        time.sleep(3)
        minimised_at = desktop_in_front("workspace.clientList().forEach(function (c) { if (c.normalWindow) "
                                        "c.minimized = true; });", "minimising every window")
        time.sleep(6)
        beta_at = show("beta")
        time.sleep(2)
        alpha_again_at = bring("alpha")
        wait_for(lambda: spans(db_path, "beta"), 20, "beta's span")

        # The panel's popups and krunner, opened and typed in as a user does.
        fake = FakeInput(os.path.join(compositor.runtime, compositor.name))

        def active_is(condition):
            return kwin.ask(f"(function (c) {{ return Boolean(c && ({condition})); }})(workspace.activeClient)") == "true"

        def typed_in_front(open_it, condition, text, what):
            open_it()
            wait_for(lambda: active_is(condition), 30, f"{what} in front")
            at = now_utc()
            fake.type(text)
            time.sleep(max(0.0, 6 - (now_utc() - at).total_seconds()))
            check(active_is(condition), f"{what} is still in front after 6 s")
            closed_at = now_utc()
            fake.key(KEY_ESC)
            return at, closed_at

        def click_launcher():
            # The launcher's button: where plasmashell lays it out in the panel KWin placed.
            panel = json.loads(kwin.ask("JSON.stringify(workspace.clientList().filter(function (c) { return c.dock "
                                        "&& c.resourceClass == 'org.kde.plasmashell'; }).map(function (c) { return "
                                        "[c.x, c.y]; })[0])"))
            layout = kwin.bus.call_sync("org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell", "evaluateScript",
                                        kwin.GLib.Variant("(s)", ("var g = panels()[0].widgets('org.kde.plasma.kickoff')"
                                                                  "[0].geometry; print((g.x + g.width / 2) + ' ' + "
                                                                  "(g.y + g.height / 2));",)),
                                        None, kwin.Gio.DBusCallFlags.NONE, 30000, None).unpack()[0]
            x, y = (float(v) for v in layout.split())
            fake.click(panel[0] + x, panel[1] + y)

        time.sleep(3)
        launcher_at, launcher_closed_at = typed_in_front(click_launcher, "c.resourceClass == 'org.kde.plasmashell' && c.caption == 'Plasma' "
                                     "&& !c.dock", "fire", "the application launcher")
        after_launcher_at = bring("alpha")
        time.sleep(3)
        desktop.spawn(["krunner"], env=plasma_env, stdout=plasma_log, stderr=subprocess.STDOUT)
        wait_for(lambda: subprocess.run(["gdbus", "call", "--address", compositor.bus, "--dest", "org.kde.krunner",
                                         "--object-path", "/App", "--method", "org.kde.krunner.App.display"],
                                        capture_output=True).returncode == 0, 60, "krunner on the bus")
        krunner_at, krunner_closed_at = typed_in_front(lambda: None, "c.resourceClass == 'org.kde.krunner'", "calc", "krunner")
        after_krunner_at = bring("beta")
        time.sleep(2)
        bring("alpha")
        wait_for(lambda: len(spans(db_path, "beta")) >= 2, 20, "beta's second span")

        check(plasma.poll() is None, "plasmashell runs")
        measured = []
        for what, begin, end, then in (("Show Desktop", shown_at, back_at, "alpha"),
                                       ("every window minimised", minimised_at, beta_at, "beta"),
                                       ("the application launcher typed in", launcher_at, launcher_closed_at, None),
                                       ("krunner typed in", krunner_at, krunner_closed_at, None)):
            stored, which = stored_within(db_path, begin, end, then)
            print(f"plasmashell, {what}: stored {stored:.1f} s of the {(end - begin).total_seconds():.1f} s it "
                  f"was in front {which}", flush=True)
            measured.append((what, stored))
        for what, stored in measured:
            check(stored <= 0.5, f"nothing is stored while Plasma's own window is in front ({what}: {stored:.2f} s)")
        desktop_spans = [s for s in all_spans(db_path) if (s[0] or "").startswith("Desktop @")
                         or s[0] in ("Plasma", "KRunner") or s[1] in ("Plasma Desktop Workspace", "KRunner")]
        check(not desktop_spans, f"no span of Plasma's desktop, popups or krunner is stored ({desktop_spans})")
        alpha = spans(db_path, "alpha")
        check(len(alpha) >= 4 and seen_before(alpha[0][1], shown_at) and abs((alpha[0][0] - alpha_at).total_seconds()) <= 1.5,
              f"alpha's span ends as the desktop comes ({alpha[0][1].isoformat()}, shown {shown_at.isoformat()})")
        check(seen_before(alpha[1][0], back_at) and seen_before(alpha[1][1], minimised_at),
              f"alpha is recorded again from its return until every window is minimised ({alpha[1]})")
        check(seen_before(alpha[2][0], alpha_again_at) and seen_before(alpha[2][1], launcher_at),
              f"alpha's span ends as the application launcher comes ({alpha[2]}, opened {launcher_at.isoformat()})")
        # Escape may hand the focus back to alpha before the test brings it.
        check(returned_between(alpha[3][0], launcher_closed_at, after_launcher_at) and seen_before(alpha[3][1], krunner_at),
              f"alpha is recorded from its return until krunner comes ({alpha[3]}, krunner {krunner_at.isoformat()})")
        beta = spans(db_path, "beta")
        check(seen_before(beta[0][0], beta_at), "beta is recorded from its own moment")
        check(returned_between(beta[1][0], krunner_closed_at, after_krunner_at),
              f"beta is recorded from its moment after krunner ({beta[1]})")
        check_totals(db_path)
        app.terminate()
        app.wait(20)
        fake.close()
        for p in probes:
            p.kill()
    finally:
        desktop.stop()
        compositor.stop()


RUNS = {"x11": run_x11, "kwin": run_kwin, "nowm": run_nowm}

if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in RUNS:
        sys.exit(__doc__)
    try:
        RUNS[sys.argv[2]](sys.argv[1])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
