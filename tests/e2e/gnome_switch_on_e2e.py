#!/usr/bin/env python3
"""The application started for real in a headless GNOME Shell session while Orrely's extension is
off, one of three ways (switched off in the Extensions app, taken out of enabled-extensions, all
extensions off); the user then switches it on as told, with a window in front, and Quits some
seconds later. That window's time from the switch-on is stored, not lost until the next start.

Usage: gnome_switch_on_e2e.py <orrely executable> app|list|all"""
import datetime
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import check  # noqa: E402
from compositor_lost_e2e import (Compositor, bring_to_front, log_in_with_extension, show_in_front,  # noqa: E402
                                 start_in_session)
from harness import Desktop, TestFailure, wait_for  # noqa: E402
from presence_e2e import all_spans, now_utc, spans  # noqa: E402

UUID = "orrely-window-report@zennary.net"
IN_FRONT = 20  # seconds the window stays in front after the switch-on


def extensions_call(compositor, method):
    return subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                           "/org/gnome/Shell", "--method", f"org.gnome.Shell.Extensions.{method}", UUID],
                          env=compositor.user_env, capture_output=True, text=True).stdout


def gsettings(compositor, *args):
    p = compositor.as_user(["gsettings"] + list(args), stdout=subprocess.PIPE, text=True)
    return p.communicate(timeout=20)[0].strip()


def enabled_list(compositor, ours):
    listed = gsettings(compositor, "get", "org.gnome.shell", "enabled-extensions").replace("@as ", "")
    names = [n.strip().strip("'") for n in listed.strip("[]").split(",") if n.strip()]
    names = [n for n in names if n != UUID] + ([UUID] if ours else [])
    value = "[" + ", ".join(f"'{n}'" for n in names) + "]"
    gsettings(compositor, "set", "org.gnome.shell", "enabled-extensions", value)


# How the extension is off at the start, and how the user switches it on.
WAYS = {
    "app": (lambda c: extensions_call(c, "DisableExtension"), lambda c: extensions_call(c, "EnableExtension")),
    "list": (lambda c: enabled_list(c, False), lambda c: enabled_list(c, True)),
    "all": (lambda c: gsettings(c, "set", "org.gnome.shell", "disable-user-extensions", "true"),
            lambda c: gsettings(c, "set", "org.gnome.shell", "disable-user-extensions", "false")),
}


def state(compositor):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                          "/org/gnome/Shell", "--method", "org.gnome.Shell.Extensions.GetExtensionInfo", UUID],
                         env=compositor.user_env, capture_output=True, text=True).stdout
    return "'state': <1.0>" in out


def run(binary, way):
    off, on = WAYS[way]
    desktop = Desktop()
    compositor = Compositor("gnome", desktop)
    try:
        compositor.start()
        log_in_with_extension(compositor, binary)
        # In front before: the test's helper that puts it there is off too with all extensions.
        client = show_in_front(compositor, "probe-switch")
        off(compositor)
        wait_for(lambda: not state(compositor), 30, "the extension off")
        app, log_path, db_path = start_in_session(compositor, binary, "only XWayland windows are tracked")
        # Orrely's own window may have come to the front: the probe is put back where the helper runs.
        if way != "all":
            bring_to_front(compositor, "probe-switch")
        time.sleep(3)  # in front while the extension is off: not seen

        switched_on = now_utc()
        on(compositor)
        wait_for(lambda: state(compositor), 30, "the extension running")
        if way == "all":
            bring_to_front(compositor, "probe-switch")  # the helper was off too
        time.sleep(IN_FRONT)
        quit_at = now_utc()
        app.send_signal(signal.SIGTERM)
        code = app.wait(30)
        check(code == 0, f"the application ends with status 0 ({code})")
        probe = spans(db_path, "probe-switch")
        stored = sum(s for _, _, s in probe)
        spent = (quit_at - switched_on).total_seconds()
        print(f"gnome {way}: switched on at {switched_on.isoformat()}, quit at {quit_at.isoformat()}: "
              f"{spent:.1f} s in front; stored {stored:.1f} s in {len(probe)} span(s) {probe}")
        print(f"gnome {way}: every stored span {[(t, a, round(s, 1)) for t, a, _, _, s in all_spans(db_path)]}")
        log = open(log_path, encoding="utf-8", errors="replace").read()
        check("extension runs" in log, f"standard error says the extension runs ({log[-600:]!r})")
        check(len(probe) >= 1, "the window in front after the switch-on is stored")
        check(probe[0][0] >= switched_on - datetime.timedelta(seconds=1),
              f"nothing stored before the switch-on ({probe})")
        check(spent - 2 <= stored <= spent + 1,
              f"the time from the switch-on is stored ({stored:.1f} s of {spent:.1f} s)")
        client.kill()
    finally:
        desktop.stop()
        compositor.stop()


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in WAYS:
        sys.exit(__doc__)
    try:
        run(sys.argv[1], sys.argv[2])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
