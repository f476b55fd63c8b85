#!/usr/bin/env python3
"""The window on a 1366 x 768 screen (smaller than the window's designed 1150 x 886): it fits the
screen, title bar included, carries the title "Orrely", and its pages still scroll to their end.
The pages are served with a content security policy that refuses a connection to another host,
and nothing of the interface itself is refused. The icon rail takes one Tab stop per item, with a
focus ring that stands out from the page, and Enter follows it.

Usage: ui_window_e2e.py <orrely executable>"""

import http.server
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import COLOURS, App, check, create_database, run_test, seed_day, wait_for, write_settings  # noqa: E402

SCREEN = (1366, 768)
TAB = "\ue004"
ENTER = "\ue007"

# WCAG contrast of the focused element's outline against the page behind it.
RING = COLOURS + r"""
const e = document.activeElement, s = getComputedStyle(e);
const ring = rgba(s.outlineColor), page = rgba(getComputedStyle(document.body).backgroundColor);
return {label: e.getAttribute('aria-label'), tag: e.tagName, style: s.outlineStyle, width: parseFloat(s.outlineWidth),
        alpha: ring[3], contrast: round(contrast(ring, page))};
"""

FETCH = """
const done = arguments[arguments.length - 1];
let refused = null;
document.addEventListener('securitypolicyviolation', e => { refused = e.violatedDirective; }, {once: true});
fetch(arguments[0], {mode: 'no-cors'}).then(() => done({ok: true, refused}),
                                          e => setTimeout(() => done({ok: false, refused, error: String(e)}), 200));
"""


def frame_of(desktop, window):
    """The window's outer rectangle (x, y, width, height): its own, grown by the window manager's
    frame (_NET_FRAME_EXTENTS: left, right, top, bottom)."""
    out = desktop.run(["xwininfo", "-id", window]).stdout
    v = {k: int(n) for k, n in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", out)}
    extents = desktop.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"]).stdout
    numbers = [int(n) for n in re.findall(r"\d+", extents.split("=", 1)[-1])] if "=" in extents else []
    left, right, top, bottom = numbers if len(numbers) == 4 else (0, 0, 0, 0)
    return (v["Absolute upper-left X"] - left, v["Absolute upper-left Y"] - top, v["Width"] + left + right,
            v["Height"] + top + bottom)


def check_fits(desktop, app):
    def inside():
        x, y, w, h = frame_of(desktop, app.window)
        return x >= 0 and y >= 0 and x + w <= SCREEN[0] and y + h <= SCREEN[1] and (x, y, w, h)
    rect = wait_for(inside, 15, "the window to fit the screen")
    check(True, f"the window, frame included, lies within the {SCREEN[0]} x {SCREEN[1]} screen ({rect})")
    size = app.js("return [innerWidth, innerHeight]")
    check(size[0] == 1150 and size[1] < 768, f"its width is kept, its height cut to the screen ({size})")
    title = desktop.run(["xprop", "-id", app.window, "_NET_WM_NAME"]).stdout
    check('"Orrely"' in title, f"the window lists itself as Orrely ({title.strip()})")

    # The pages scroll in a box of their own: its end can still be reached on the short window.
    app.navigate("Settings")
    app.wait_text("Delete Data", 15, "main")
    box = "[...document.querySelectorAll('main div')].find(d => getComputedStyle(d).overflowY === 'auto')"
    app.js(f"const b = {box}; b.scrollTop = b.scrollHeight")
    last = wait_for(lambda: app.js(
        "const r = [...document.querySelectorAll('main h2')].pop().closest('.justify-between')"
        ".getBoundingClientRect(); return r.bottom <= innerHeight + 1 && r.top >= 36 && [r.top, r.bottom]"), 10,
        "the last section in view")
    check(True, f"the Settings page scrolls to its last section ({last})")


class Probe(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_GET(self):
        Probe.seen.append(self.path)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


def check_policy(app):
    policy = app.driver.execute_async(
        "const done = arguments[arguments.length - 1];"
        "fetch('/settings').then(r => done(r.headers.get('content-security-policy')), e => done('failed: ' + e))")
    check(policy and "default-src 'self'" in policy and "connect-src 'self' orrely://app;" in policy,
          f"the page is served with a content security policy ({policy})")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Probe)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        # The server answers: a request that is not refused reaches it.
        address = f"http://127.0.0.1:{server.server_address[1]}/probe"
        answer = app.driver.execute_async(FETCH, address)
        time.sleep(0.5)
        check(not answer["ok"] and answer["refused"] == "connect-src" and Probe.seen == [],
              f"a fetch to another host is refused by connect-src and never sent ({answer}, {Probe.seen})")
    finally:
        server.shutdown()
        server.server_close()
    # The refusal reaches our output too: the check of every interface test for refusals sees them.
    line = wait_for(lambda: next((l for l in app.policy_refusals() if address in l), None), 10, "the refusal logged")
    check(True, f"the page's console reports it in the application's output ({line.strip()[:160]})")
    return address


def check_rail_keyboard(app):
    app.navigate("Home")
    wait_for(lambda: app.path() == "/", 10, "Home")
    app.js("document.activeElement && document.activeElement.blur()")
    stops = []
    for _ in range(3):
        app.press_key(TAB)
        stops.append(app.js(RING))
    check([s["label"] for s in stops] == ["Home", "Reports", "Categories"] and all(s["tag"] == "A" for s in stops),
          f"each rail item is one Tab stop, the link itself ({[(s['tag'], s['label']) for s in stops]})")
    for s in stops[:2]:
        check(s["style"] != "none" and s["width"] >= 2 and s["alpha"] == 255 and s["contrast"] >= 3,
              f"{s['label']}: a solid focus ring of 3:1 or more against the page ({s})")
    app.press_key(ENTER)
    wait_for(lambda: app.path() == "/categories", 10, "Enter to open Categories")
    check(True, "Enter on the focused rail item opens its page")


def body(desktop, binary):
    create_database(desktop, binary)
    seed_day(desktop)
    write_settings(desktop, {"donationPopupCompleted": True})
    app = App(desktop, binary)
    app.wait_text("Productive 40m", 15, "main")
    check_fits(desktop, app)
    refused = check_policy(app)
    check_rail_keyboard(app)
    check(app.quit(allowed_refusals=(refused,)) == 0,
          "the application quits cleanly, and the policy refused nothing of the interface")


if __name__ == "__main__":
    run_test(body, screen=f"{SCREEN[0]}x{SCREEN[1]}")
