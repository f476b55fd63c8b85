#!/usr/bin/env python3
"""Orrely's own window asked by an accessibility client (a screen reader) on a private desktop with
accessibility on: its document attributes, which a window that is no document does not have. The
client gets its error; Orrely's output shows no GLib critical for it.

Usage: accessible_window_e2e.py <orrely executable>"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import App, check, run_test, wait_for  # noqa: E402

# The client, in Debian's Python with its Atspi binding: every frame of the application of process
# PID is asked for its document attributes, as a whole and one by one. Prints one line per frame.
CLIENT = r"""
import sys, warnings
warnings.simplefilter("ignore")
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
pid = int(sys.argv[1])
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    application = desktop.get_child_at_index(i)
    if not application or application.get_process_id() != pid:
        continue
    for j in range(application.get_child_count()):
        frame = application.get_child_at_index(j)
        for ask in (lambda: Atspi.Document.get_document_attributes(frame),
                    lambda: Atspi.Document.get_document_attribute_value(frame, "DocURL")):
            try:
                ask()
            except Exception:
                pass
        print("frame", frame.get_role_name(), flush=True)
"""


def body(desktop, binary):
    desktop.gdbus("--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress")
    desktop.gdbus("--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                  "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>")
    # Orrely's window on the accessibility bus, as on a desktop whose accessibility is on.
    desktop.env.pop("NO_AT_BRIDGE", None)
    app = App(desktop, binary, driver=False)

    def ask():
        out = subprocess.run(["/usr/bin/python3", "-c", CLIENT, str(app.proc.pid)], env=desktop.env,
                             capture_output=True, text=True, timeout=60).stdout
        return out if "frame frame" in out else None

    answered = wait_for(ask, 30, "Orrely's window on the accessibility bus", interval=0.5)
    check("frame frame" in answered, "the client reached Orrely's window and asked its document attributes")
    time.sleep(1.0)
    output = app.output()
    check("CRITICAL" not in output, f"Orrely's output has no GLib critical ({output[-600:]!r})")
    check(app.proc.poll() is None, "Orrely runs on")
    app.quit()


if __name__ == "__main__":
    run_test(body, accessibility=True)
