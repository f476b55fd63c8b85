#!/usr/bin/env python3
"""One running instance: a second launch shows the running window and ends with status 0, and an
instance killed with SIGKILL leaves nothing that stops the next launch.

Usage: instance_e2e.py <orrely executable>"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, TestFailure, wait_for  # noqa: E402


def check(condition, message):
    if not condition:
        raise TestFailure(message)
    print("ok -", message, flush=True)


def start(desktop, binary, name):
    log = open(os.path.join(desktop.root, name + ".log"), "w")
    app = desktop.spawn([binary], stdout=log, stderr=subprocess.STDOUT)
    window = wait_for(lambda: desktop.windows_of(app.pid), 30, f"the window of {name}")[0]
    return app, window


def second_launch(desktop, binary, first, window, name, startup_id=None):
    desktop.close_window(window)
    wait_for(lambda: not desktop.is_viewable(window), 10, f"the window of {name} to hide")
    env = dict(desktop.env, DESKTOP_STARTUP_ID=startup_id) if startup_id else desktop.env
    second = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=60)
    check(second.returncode == 0, f"a second launch beside {name} ends with status 0 ({second.returncode}, "
          f"{second.stderr.strip()!r})")
    check("already running" in second.stderr, f"it says that one already runs ({second.stderr.strip()!r})")
    wait_for(lambda: desktop.is_viewable(window), 10, f"the window of {name} to be shown again")
    check(True, f"{name} shows its window again")
    if startup_id:
        # A launcher's startup-notification id (X11): the window is presented as that launch.
        wait_for(lambda: desktop.active_window() == window, 10, f"the window of {name} to be active")
        check(True, f"{name}'s window is active after a launch with {startup_id}")
    time.sleep(0.5)
    check(first.poll() is None, f"{name} runs on")


def run(binary):
    desktop = Desktop().start()
    try:
        first, window = start(desktop, binary, "first")
        second_launch(desktop, binary, first, window, "the first instance")

        first.send_signal(signal.SIGKILL)
        first.wait(10)
        third, window = start(desktop, binary, "third")
        time.sleep(1.0)
        check(third.poll() is None, "after the first instance was killed with SIGKILL a new launch runs")
        second_launch(desktop, binary, third, window, "the new instance")
        second_launch(desktop, binary, third, window, "the new instance", startup_id="orrely-e2e-launch_TIME0")
    except Exception:
        for name in ("first", "third"):
            path = os.path.join(desktop.root, name + ".log")
            if os.path.exists(path):
                sys.stderr.write(f"--- {name} output ---\n" + open(path).read()[-3000:] + "\n")
        raise
    finally:
        desktop.stop()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    try:
        run(sys.argv[1])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
