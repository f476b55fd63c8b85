"""Driving the web interface of the running application: start it on a private desktop with its
inspector server, seed its database before it starts, find and press controls through WebDriver,
and read back what it stored. Built on harness.py; nothing here is specific to one page."""

import datetime
import json
import os
import re
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, TestFailure, WebDriver, free_port, wait_for  # noqa: E402,F401

BUNDLE = "net.zennary.Orrely"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

PAGE_CALL = """
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers.orrely.postMessage({cmd: arguments[0], args: arguments[1]})
  .then(v => done({ok: v}), e => done({err: String(e && e.message || e)}));
"""

# Finds a visible element by its trimmed text (exact), optionally below a CSS selector.
FIND_BY_TEXT = """
const [selector, text, exact] = arguments;
const visible = e => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
const norm = s => s.replace(/\\s+/g, ' ').trim();
return [...document.querySelectorAll(selector)].find(
  e => visible(e) && (exact ? norm(e.textContent) === text : norm(e.textContent).includes(text))) || null;
"""


# Page scripts that judge colours: colours as RGBA through a canvas (any CSS colour syntax), WCAG
# relative luminance and contrast, and the first opaque background behind an element.
COLOURS = r"""
const probe = document.createElement('canvas').getContext('2d', {willReadFrequently: true});
const rgba = c => { probe.clearRect(0, 0, 1, 1); probe.fillStyle = '#000'; probe.fillStyle = c;
  probe.fillRect(0, 0, 1, 1); return [...probe.getImageData(0, 0, 1, 1).data]; };
const lum = ([r, g, b]) => { const f = v => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
const contrast = (x, y) => { const a = lum(x), b = lum(y); return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05); };
const background = e => { for (; e; e = e.parentElement) { const c = rgba(getComputedStyle(e).backgroundColor);
  if (c[3] > 200) return c; } return rgba(getComputedStyle(document.body).backgroundColor); };
const shown = e => { if (!e.getClientRects().length) return false; const s = getComputedStyle(e);
  return s.visibility !== 'hidden' && parseFloat(s.opacity) >= 0.5; };
const round = r => Math.round(r * 100) / 100;
"""


def check(condition, message):
    if not condition:
        raise TestFailure(message)
    print("ok -", message, flush=True)


def data_dir(desktop):
    return os.path.join(desktop.env["XDG_DATA_HOME"], BUNDLE)


def db_path(desktop):
    return os.path.join(data_dir(desktop), ".sqlite3")


def query(desktop, sql, *params):
    with sqlite3.connect(f"file:{db_path(desktop)}?mode=ro", uri=True, timeout=5) as db:
        return db.execute(sql, params).fetchall()


def write_settings(desktop, values):
    os.makedirs(data_dir(desktop), exist_ok=True)
    with open(os.path.join(data_dir(desktop), ".settings"), "w", encoding="utf-8") as f:
        json.dump(values, f)


def read_settings(desktop):
    path = os.path.join(data_dir(desktop), ".settings")
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def stored_utc(local_naive):
    """The stored text of a local wall-clock time: UTC, "%F %T+00:00" (whole seconds)."""
    utc = local_naive.astimezone(datetime.timezone.utc)
    return utc.strftime("%Y-%m-%d %H:%M:%S+00:00")


class App:
    """One run of the application with WebDriver attached to its page."""

    def __init__(self, desktop, binary, env=None, driver=True):
        self.desktop = desktop
        self.env = dict(desktop.env)
        self.env.update(env or {})
        self.inspector = free_port()
        self.env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{self.inspector}"
        self.log_path = os.path.join(desktop.root, f"app-{time.monotonic_ns()}.log")
        self.log = open(self.log_path, "w")
        self.proc = desktop.spawn([binary], env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        self.window = wait_for(lambda: self._alive() and desktop.windows_of(self.proc.pid), 30, "the main window")[0]
        self.driver = WebDriver(desktop, self.inspector) if driver else None
        if self.driver:
            wait_for(lambda: self.js("return document.readyState === 'complete' && "
                                     "!!document.querySelector('main, h1, body > div')"), 20, "the page to load")

    def _alive(self):
        if self.proc.poll() is not None:
            raise TestFailure(f"the application ended with status {self.proc.returncode}:\n{self.output()}")
        return True

    def output(self):
        self.log.flush()
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()[-4000:]

    # Page ----------------------------------------------------------------------------------
    def js(self, script, *args):
        return self.driver.execute(script, *args)

    def wait_js(self, script, timeout, what, *args):
        return wait_for(lambda: self.js(script, *args), timeout, what)

    def call(self, cmd, args=None):
        answer = self.driver.execute_async(PAGE_CALL, cmd, args or {})
        if "err" in answer:
            raise TestFailure(f"{cmd} failed: {answer['err']}")
        return answer.get("ok")

    def find(self, text, selector="button, a, [role=button], [role=option], label", exact=True):
        return self.js(FIND_BY_TEXT, selector, text, exact)

    def wait_find(self, text, selector="button, a, [role=button], [role=option], label", timeout=10, exact=True):
        return wait_for(lambda: self.find(text, selector, exact), timeout, f"{selector} {text!r}")

    def css(self, selector):
        return self.js("return document.querySelector(arguments[0])", selector)

    def click(self, element):
        """A real click through WebDriver: the pointer moves there and presses, as a user would.
        The element is first scrolled to the middle of its scrolling box, as a user would scroll to
        it: pages scroll in a box of their own, which WebDriver's own scrolling does not always reach."""
        self.js("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'})", element)
        self.driver.s("POST", f"/element/{element[ELEMENT]}/click", {})

    def click_text(self, text, selector="button, a, [role=button], [role=option], label", timeout=10, exact=True):
        self.click(self.wait_find(text, selector, timeout, exact))

    def type_into(self, element, text):
        self.driver.s("POST", f"/element/{element[ELEMENT]}/value", {"text": text})

    def clear(self, element):
        # Typed away, as a user would: WebDriver's own clear fires no input event for the page to see.
        self.type_into(element, "\ue009a\ue000\ue003")

    def text(self, selector="body"):
        return self.js("const e = document.querySelector(arguments[0]); "
                       "return e ? e.innerText.replace(/\\s+/g, ' ').trim() : null", selector)

    def texts(self, selector):
        return self.js("return [...document.querySelectorAll(arguments[0])]"
                       ".map(e => e.innerText.replace(/\\s+/g, ' ').trim())", selector)

    def wait_text(self, needle, timeout=10, selector="body"):
        return wait_for(lambda: needle in (self.text(selector) or ""), timeout, f"{needle!r} in {selector}")

    def wait_no_text(self, needle, timeout=10, selector="body"):
        return wait_for(lambda: needle not in (self.text(selector) or ""), timeout, f"{needle!r} to leave {selector}")

    def table_rows(self, scope="main"):
        """The body rows of the first table under scope, each as a list of cell texts."""
        return self.js("const t = document.querySelector(arguments[0] + ' table'); if (!t) return null; "
                       "return [...t.tBodies[0].rows].map(r => [...r.cells].map("
                       "c => c.innerText.replace(/\\s+/g, ' ').trim()));", scope)

    def navigate(self, name):
        """Through the icon rail, as a user would."""
        self.click(wait_for(lambda: self.css(f'nav a[aria-label="{name}"]'), 10, f"the {name} rail button"))

    def path(self):
        return self.js("return location.pathname")

    def press_key(self, key):
        """One key press and release, as from the keyboard (WebDriver key codes: Tab is "\ue004")."""
        self.driver.s("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": [
            {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})
        self.driver.s("DELETE", "/actions")

    def press_escape(self):
        self.press_key("\ue00c")

    def drag(self, x0, y, x1, steps=5):
        """A primary-button drag in viewport coordinates."""
        moves = [{"type": "pointerMove", "origin": "viewport", "x": int(x0), "y": int(y), "duration": 0},
                 {"type": "pointerDown", "button": 0}]
        for i in range(1, steps + 1):
            moves.append({"type": "pointerMove", "origin": "viewport", "x": int(x0 + (x1 - x0) * i / steps),
                          "y": int(y), "duration": 0})
        moves.append({"type": "pointerUp", "button": 0})
        self.driver.s("POST", "/actions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": moves}]})
        self.driver.s("DELETE", "/actions")

    def hover(self, element):
        """Moves the pointer over the middle of an element and leaves it there."""
        self.driver.s("POST", "/actions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "origin": element, "x": 0, "y": 0, "duration": 0}]}]})

    def screenshot(self, path):
        """The window's page as a PNG file. WebKit answers a screenshot only once the view has been
        drawn again, and on a desktop without a compositor a page that has gone still (a few
        seconds after its last change, as on a loaded machine) is not drawn again until something
        asks for it. While the screenshot is pending, the screen is exposed (xrefresh maps and
        unmaps a window over it): the window draws itself again, with neither the pointer nor the
        page's state touched."""
        import base64
        import threading
        answer = {}

        def take():
            try:
                # Generous: a loaded machine has taken more than 30 s for one.
                answer["data"] = self.driver.s("GET", "/screenshot", timeout=90)
            except Exception as e:  # handed to the caller below
                answer["error"] = e

        taking = threading.Thread(target=take, daemon=True)
        taking.start()
        taking.join(3)
        started = time.monotonic()
        while taking.is_alive():
            # First a small patch of the window: covering it whole can make it count as hidden for a
            # moment, which a screenshot on its way may then wait out. Only a screenshot that the
            # patch does not bring gets the whole screen exposed.
            geometry = []
            if time.monotonic() - started < 10:
                out = self.desktop.run(["xdotool", "getwindowgeometry", self.window], check=False).stdout
                m = re.search(r"Position: (-?\d+),(-?\d+)", out)
                if m:
                    geometry = ["-geometry", f"8x8+{int(m.group(1)) + 40}+{int(m.group(2)) + 40}"]
            subprocess.run(["xrefresh", *geometry], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30, check=False)
            taking.join(2)
        if "error" in answer:
            raise answer["error"]
        data = answer["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        return path

    def policy_refusals(self):
        """The page's console lines (written to our output under WebDriver) that report a load or
        a connection refused by the content security policy."""
        return [line for line in self.output_all().splitlines()
                if "Content Security Policy" in line or "Refused to" in line]

    def output_all(self):
        self.log.flush()
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    # Process -------------------------------------------------------------------------------
    def quit(self, allowed_refusals=()):
        """Quits through the tray; then no page may have been refused anything by the content
        security policy, except for addresses listed in allowed_refusals."""
        try:
            self.desktop.click_tray_item(self.proc.pid, "Quit")
        except TestFailure:
            # The process may end before it answers the menu event; only a live one is a failure.
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                raise
        status = self.proc.wait(20)
        if self.driver:
            self.driver.proc.terminate()
            self.driver.proc.wait(5)
            refused = [line for line in self.policy_refusals() if not any(a in line for a in allowed_refusals)]
            if refused:
                raise TestFailure("the content security policy refused parts of the interface:\n" + "\n".join(refused))
        self.log.close()
        return status


def create_database(desktop, binary):
    """Starts the application once so that it creates and migrates its database, then quits it."""
    app = App(desktop, binary, driver=False)
    wait_for(lambda: os.path.exists(db_path(desktop)), 20, "the database file")
    status = app.quit()
    if status != 0:
        raise TestFailure(f"the first start ended with status {status}:\n{app.output()}")


def run_test(body, **desktop_options):
    """Runs body(desktop, binary) on a fresh private desktop (options as for Desktop), then stops
    everything it started."""
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} <orrely executable>")
    desktop = Desktop(**desktop_options).start()
    try:
        body(desktop, sys.argv[1])
    except Exception as e:
        for name in sorted(os.listdir(desktop.root)):
            if name.startswith("app-") and name.endswith(".log"):
                with open(os.path.join(desktop.root, name), encoding="utf-8", errors="replace") as f:
                    sys.stderr.write(f"--- {name} ---\n{f.read()[-3000:]}\n")
        print("FAILED:", e, file=sys.stderr)
        if not isinstance(e, TestFailure):
            raise
        sys.exit(1)
    finally:
        desktop.stop()


# The seeded day --------------------------------------------------------------------------------
# Today from 09:00 local: 20 productive spans of 2 minutes, 10 unproductive spans of 1 minute and
# 10 uncategorized spans of 1 minute, one with an address. The keywords are our own, so that no seed
# keyword of the application matches any of these texts; the per-day totals are those the tracker
# would have written for them.
PRODUCTIVE = "e2e-productive"
DISTRACT = "e2e-distract"
UNCATEGORIZED_APP = "zqxvpad"
DOCS_URL = "https://www.zqxv.example/p/1"
CODE_CATEGORY = 3
ENTERTAINMENT_CATEGORY = 8


def seed_day(desktop, day=None):
    day = day or datetime.date.today()
    start = datetime.datetime.combine(day, datetime.time(9, 0))
    spans = []  # (title, url, executable, from, to, keyword id or None)
    t = start
    with sqlite3.connect(db_path(desktop)) as db:
        db.execute("PRAGMA foreign_keys = ON")
        kw = {}
        for word, productive, category in ((PRODUCTIVE, 1, CODE_CATEGORY), (DISTRACT, 0, ENTERTAINMENT_CATEGORY)):
            cur = db.execute("INSERT INTO keywords (keyword, check_in_title, check_in_url, check_in_executable_name,"
                             " is_disabled, is_productive, submitted) VALUES (?, 1, 0, 0, 0, ?, 1)", (word, productive))
            kw[word] = cur.lastrowid
            db.execute("INSERT INTO category_keywords (category_id, keyword_id) VALUES (?, ?)", (category, kw[word]))
        for i in range(20):
            spans.append((f"{PRODUCTIVE} task {i + 1}", None, "zqxvcode", t, t + datetime.timedelta(seconds=120),
                          kw[PRODUCTIVE]))
            t += datetime.timedelta(seconds=120)
        for i in range(10):
            spans.append((f"{DISTRACT} clip {i + 1}", None, "zqxvtube", t, t + datetime.timedelta(seconds=60),
                          kw[DISTRACT]))
            t += datetime.timedelta(seconds=60)
        for i in range(10):
            spans.append((f"Zqxv draft {i + 1}", DOCS_URL if i == 0 else None, UNCATEGORIZED_APP, t,
                          t + datetime.timedelta(seconds=60), None))
            t += datetime.timedelta(seconds=60)
        for title, url, exe, f, to, keyword in spans:
            cur = db.execute("INSERT INTO triggers (title, url, bundle_identifier, executable_name, date_from, date_to)"
                             " VALUES (?, ?, NULL, ?, ?, ?)", (title, url, exe, stored_utc(f), stored_utc(to)))
            if keyword:
                db.execute("INSERT INTO trigger_keywords (keyword_id, trigger_id) VALUES (?, ?)", (keyword, cur.lastrowid))
            else:
                db.execute("INSERT INTO uncategorized_triggers (trigger_id) VALUES (?)", (cur.lastrowid,))
        key = day.isoformat()
        for keyword, seconds in ((kw[PRODUCTIVE], 2400), (kw[DISTRACT], 600)):
            db.execute("INSERT INTO daily_keyword_reports (keyword_id, seconds, date_created) VALUES (?, ?, ?)",
                       (keyword, seconds, key))
        for category, seconds in ((CODE_CATEGORY, 2400), (ENTERTAINMENT_CATEGORY, 600), (0, 600)):
            db.execute("INSERT INTO daily_category_reports (category_id, seconds, date_created) VALUES (?, ?, ?)",
                       (category, seconds, key))
    return kw


# Long and right-to-left names --------------------------------------------------------------------
# A category with a long name holding a keyword with a short name and one with a long name, both
# matching activities of the last three days, one of them titled in Arabic; the short one has
# 2h 30m on the last day.
LONG_CATEGORY = "Orrely Development and Long Category Name For Overflow"
SHORT_KEYWORD = "orrely"
LONG_KEYWORD = "orrely-long-keyword-name-for-overflow-in-the-page-heading-and-more"
ARABIC_TITLE = "مرحبا بكم في أداة تتبع الوقت orrely: مستند طويل جدا عن خطة العمل للربع القادم من السنة"


def seed_names(desktop, today=None):
    """Answers the ids: (category, short keyword, long keyword)."""
    today = today or datetime.date.today()
    with sqlite3.connect(db_path(desktop)) as db:
        db.execute("PRAGMA foreign_keys = ON")
        category = db.execute("INSERT INTO categories (name) VALUES (?)", (LONG_CATEGORY,)).lastrowid
        ids = []
        for word in (SHORT_KEYWORD, LONG_KEYWORD):
            kid = db.execute("INSERT INTO keywords (keyword, check_in_title, check_in_url, check_in_executable_name,"
                             " is_disabled, is_productive, submitted) VALUES (?, 1, 0, 0, 0, 1, 1)", (word,)).lastrowid
            db.execute("INSERT INTO category_keywords (category_id, keyword_id) VALUES (?, ?)", (category, kid))
            ids.append(kid)
        for back in (2, 1, 0):
            day = today - datetime.timedelta(days=back)
            t = datetime.datetime.combine(day, datetime.time(8, 0))
            for i, title in enumerate((ARABIC_TITLE, f"{SHORT_KEYWORD} notes {back}-1", f"{SHORT_KEYWORD} notes {back}-2")):
                cur = db.execute("INSERT INTO triggers (title, url, bundle_identifier, executable_name, date_from,"
                                 " date_to) VALUES (?, NULL, NULL, 'zqxvnotes', ?, ?)",
                                 (title, stored_utc(t), stored_utc(t + datetime.timedelta(seconds=90))))
                for kid in ids if i == 0 else ids[:1]:
                    db.execute("INSERT INTO trigger_keywords (keyword_id, trigger_id) VALUES (?, ?)", (kid, cur.lastrowid))
                t += datetime.timedelta(seconds=90)
            db.execute("INSERT INTO daily_category_reports (category_id, seconds, date_created) VALUES (?, 270, ?)",
                       (category, day.isoformat()))
        db.execute("INSERT INTO daily_keyword_reports (keyword_id, seconds, date_created) VALUES (?, 9000, ?)",
                   (ids[0], today.isoformat()))
    return category, ids[0], ids[1]
