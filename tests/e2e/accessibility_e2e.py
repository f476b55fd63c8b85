#!/usr/bin/env python3
"""The accessibility gate on a private desktop with its own accessibility bus: with the desktop's
accessibility off, Home sends the user to the gate; its button shows the native question; "Enable"
switches accessibility on and the application starts afresh onto Home; "Not now" is remembered and
the gate is not shown again. With accessibility switched on while the application runs, a browser
started afterwards has its shown tab's address recorded.

Usage: accessibility_e2e.py <orrely executable>"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import (App, WebDriver, check, create_database, query, read_settings, run_test,  # noqa: E402
                        wait_for, write_settings)

HERE = os.path.dirname(os.path.abspath(__file__))
PROMPT_TITLE = "Orrely: Desktop Accessibility"
GATE = "/macos/accessibility"
REQUEST = "Request Accessibility Permission"


def start_accessibility_bus(desktop):
    """Asks the session bus for the accessibility bus's address, as an accessible application does:
    the bus starts its launcher, which announces the bus on the display."""
    desktop.gdbus("--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress")


def is_enabled(desktop):
    out = desktop.gdbus("--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                        "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled")
    return "true" in out


def set_enabled(desktop, on):
    desktop.gdbus("--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
                  "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", f"<{str(on).lower()}>")
    wait_for(lambda: is_enabled(desktop) == on, 10, f"IsEnabled to be {on}")


def gnome_setting(desktop):
    return desktop.run(["gsettings", "get", "org.gnome.desktop.interface", "toolkit-accessibility"]).stdout.strip()


def prompt_window(desktop):
    out = desktop.run(["xdotool", "search", "--onlyvisible", "--name", f"^{PROMPT_TITLE}$"], check=False).stdout
    windows = out.split()
    return windows[0] if windows else None


def answer_prompt(desktop, key):
    """Presses a button of the question by its mnemonic, as a user at the keyboard would."""
    window = wait_for(lambda: prompt_window(desktop), 15, "the accessibility question")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        desktop.run(["xdotool", "windowactivate", "--sync", window], check=False, timeout=5)
        desktop.run(["xdotool", "key", "--clearmodifiers", key], check=False)
        try:
            wait_for(lambda: not prompt_window(desktop), 3, "the question to close")
            return
        except Exception:
            continue
    raise AssertionError("the accessibility question did not take the answer")


def press_request(app):
    # A mark in this page, gone once the process has started afresh.
    app.js("window.__beforeRelaunch = true")
    app.click_text(REQUEST)


def page_replaced(app):
    try:
        return app.js("return window.__beforeRelaunch !== true")
    except Exception:  # the old page's inspector connection is gone with the old process image
        return True


def wait_relaunch(app):
    """The relaunch replaces the process image: the same process, a new window and page."""
    wait_for(lambda: page_replaced(app), 30, "the application to start afresh")
    app.window = wait_for(lambda: app.desktop.windows_of(app.proc.pid), 30, "the new window")[0]
    app.driver.proc.terminate()
    app.driver.proc.wait(5)
    app.driver = None

    def attach():
        try:
            app.driver = WebDriver(app.desktop, app.inspector)
            return True
        except Exception:
            return False
    wait_for(attach, 30, "WebDriver on the relaunched application", interval=1)
    wait_for(lambda: app.js("return document.readyState === 'complete' && !!document.querySelector('main, h1')"), 20,
             "the page to load after the relaunch")
    check(app.js("return window.__beforeRelaunch") is None, "the application started afresh")


def stays_on(app, path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if app.path() != path:
            return False
        time.sleep(0.25)
    return True


def body(desktop, binary):
    # The browser-like program is known to the desktop as Firefox, by its application id.
    applications = os.path.join(desktop.env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "org.mozilla.firefox.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Firefox\nExec=true %u\n")
    create_database(desktop, binary)
    write_settings(desktop, {"donationPopupCompleted": True})
    start_accessibility_bus(desktop)
    check(not is_enabled(desktop), "the private desktop starts with accessibility off")

    # Off and unanswered: Home sends the user to the gate.
    app = App(desktop, binary)
    wait_for(lambda: app.path() == GATE, 15, "the gate")
    app.wait_text("on Linux")
    check("see which page your browser shows" in app.text("p"), "Home goes to the gate, which names Linux")
    check(app.call("check_accessibility_permission") is False, "the check answers false")

    # "Enable".
    press_request(app)
    check(prompt_window(desktop) or wait_for(lambda: prompt_window(desktop), 15, "the question"),
          "the button shows the native question, found by its title")
    answer_prompt(desktop, "alt+e")
    wait_for(lambda: is_enabled(desktop), 10, "IsEnabled after Enable")
    check(True, "'Enable' sets IsEnabled on the accessibility bus")
    check(gnome_setting(desktop) == "true", "'Enable' sets GNOME's toolkit-accessibility")
    wait_relaunch(app)
    wait_for(lambda: app.path() == "/", 15, "Home after the relaunch")
    check(stays_on(app, "/", 3), "the application relaunches onto Home and stays there")
    check(app.call("check_accessibility_permission") is True, "the check answers true")
    check(read_settings(desktop) == {"donationPopupCompleted": True}, "'Enable' stores no answer")
    app.quit()

    # Off again: "Not now".
    set_enabled(desktop, False)
    app = App(desktop, binary)
    wait_for(lambda: app.path() == GATE, 15, "the gate again")
    press_request(app)
    answer_prompt(desktop, "alt+n")
    wait_for(lambda: read_settings(desktop).get("accessibility_prompt_declined") is True, 10,
             "the answer in .settings")
    check(True, "'Not now' is stored in .settings")
    check(read_settings(desktop).get("donationPopupCompleted") is True, "the other settings are kept")
    check(not is_enabled(desktop), "'Not now' leaves accessibility off")
    wait_relaunch(app)
    wait_for(lambda: app.path() == "/", 15, "Home after the relaunch")
    check(stays_on(app, "/", 3), "'Not now' relaunches onto Home, and the gate is not shown again")
    check(app.call("check_accessibility_permission") is None, "the check answers null")

    # Switched on elsewhere while the application runs: a browser started now shows its tabs.
    set_enabled(desktop, True)
    shown = "https://shown.example/page?q=1"
    env = dict(desktop.env)
    env.pop("NO_AT_BRIDGE", None)
    browser = desktop.spawn(["/usr/bin/python3", os.path.join(HERE, "..", "support", "fake_browser.py"), shown, "Fake Browser Page",
                             "https://hidden.example/"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    check(browser.stdout.readline().strip() == "ready", "the browser-like program runs")
    window = wait_for(lambda: desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^Fake Browser Page$"],
                                          check=False).stdout.split(), 10, "the browser window")[0]

    def stored():
        return query(desktop, "SELECT url FROM triggers WHERE title LIKE 'Fake Browser Page%' AND url IS NOT NULL")

    # Each rename ends the span before it; a span of the window carries the shown tab's address.
    for attempt in range(5):
        desktop.run(["xdotool", "windowactivate", "--sync", window], check=False)
        time.sleep(1.5)
        browser.stdin.write(f"title Fake Browser Page {attempt}\n")
        browser.stdin.flush()
        try:
            rows = wait_for(stored, 5, "a browser span with an address")
            break
        except AssertionError:
            continue
    else:
        rows = stored()
    urls = {r[0] for r in rows}
    check(urls == {shown}, f"the shown tab's address is stored, never the hidden one's ({urls})")
    all_urls = {r[0] for r in query(desktop, "SELECT url FROM triggers WHERE title LIKE 'Fake Browser Page%'")}
    check("https://hidden.example/" not in all_urls, "no span carries the hidden tab's address")
    browser.stdin.close()
    browser.wait(10)
    app.quit()


if __name__ == "__main__":
    run_test(body, accessibility=True)
