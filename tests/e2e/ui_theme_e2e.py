#!/usr/bin/env python3
"""Home, the Uncategorized Activities dialog, a keyword's page, Reports, and a category with a long
name whose activities include a right-to-left title, over seeded days, in the light and the dark theme, at the window's default size: the interface follows the desktop's
colour-scheme preference (GTK_THEME=Adwaita:dark makes WebKit report a dark preference). Writes a
screenshot of each screen and theme into the given directory for a person to look at, and checks the
few things a machine can: the palette switched, text stays readable on its background, and switches
stand out from what is behind them.

Usage: ui_theme_e2e.py <orrely executable> <screenshot directory>"""

import datetime
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import (COLOURS, DISTRACT, App, check, create_database, run_test, seed_day,  # noqa: E402
                        seed_names, wait_for, write_settings)

# Contrast of the text of every visible element carrying text under the given selector against the
# first opaque background behind it (SVG text by its fill); answers the worst few.
CONTRAST = COLOURS + r"""
const worst = [];
for (const e of document.querySelectorAll(arguments[0])) {
  const own = [...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim());
  if (!own || !shown(e)) continue;
  const s = getComputedStyle(e);
  const ink = e instanceof SVGElement ? s.fill : s.color;
  worst.push([round(contrast(rgba(ink), background(e))), e.textContent.trim().slice(0, 30)]);
}
return worst.sort((x, y) => x[0] - y[0]).slice(0, 5);
"""

# Every visible switch (WCAG non-text contrast): its track against what is behind it, and its thumb
# against the track; answers [worst ratio, state, which] per switch, worst first.
SWITCHES = COLOURS + r"""
const out = [];
for (const e of document.querySelectorAll('[role=switch]')) {
  if (!shown(e)) continue;
  const track = rgba(getComputedStyle(e).backgroundColor), thumb = rgba(getComputedStyle(e.firstElementChild).backgroundColor);
  const behind = background(e.parentElement);
  const a = contrast(track, behind), b = contrast(thumb, track);
  out.push([round(Math.min(a, b)), e.getAttribute('data-state'), a < b ? 'track/page' : 'thumb/track']);
}
return out.sort((x, y) => x[0] - y[0]);
"""


def check_screen(app, theme, name, scope, out_dir):
    worst = app.js(CONTRAST, scope)
    check(worst and all(ratio >= 3 for ratio, _ in worst),
          f"{theme} {name}: every text has a contrast of 3:1 or more ({worst})")
    path = app.screenshot(os.path.join(out_dir, f"{name}-{theme}.png"))
    check(os.path.getsize(path) > 10000, f"{theme} {name}: screenshot written to {path}")


def check_switches(app, theme, name, states):
    switches = app.js(SWITCHES)
    check({state for _, state, _ in switches} == states and all(ratio >= 3 for ratio, _, _ in switches),
          f"{theme} {name}: switches on and off stand 3:1 or more against page and track ({switches})")


def shoot(desktop, binary, theme, out_dir, keyword_id, category_id):
    env = {"GTK_THEME": "Adwaita:dark"} if theme == "dark" else {}
    app = App(desktop, binary, env=env)
    size = app.js("return [innerWidth, innerHeight]")
    check(size == [1150, 886], f"the window has its default size ({size})")
    wait_for(lambda: app.js("return document.querySelectorAll('main tbody tr').length") == 17, 15, "the table")
    app.wait_text("Productive 40m", 10, "main")
    dark = app.js("return matchMedia('(prefers-color-scheme: dark)').matches")
    check(dark == (theme == "dark"), f"the web view reports the {theme} preference")
    wait_for(lambda: app.js("return document.documentElement.classList.contains('dark')") == (theme == "dark"), 10,
             "the palette")
    check(True, f"the interface takes the {theme} palette")
    background = app.js("return getComputedStyle(document.body).backgroundColor")
    check_screen(app, theme, "home", "main *, h1", out_dir)

    app.click_text("Uncategorized Activities")
    wait_for(lambda: len(app.table_rows("[role=dialog]") or []) == 10, 10, "the dialog's rows")
    check_screen(app, theme, "uncategorized", "[role=dialog] *", out_dir)
    app.click(app.js("return document.querySelector('[role=dialog] tbody tr td:last-child button')"))
    switch = wait_for(lambda: app.css("[data-popover-content] [role=switch]"), 10, "the Categorize popover")
    app.click(switch)
    wait_for(lambda: app.js("return arguments[0].dataset.state", switch) == "unchecked", 10, "the switch off")
    time.sleep(0.5)  # the track's colour change is animated
    check_switches(app, theme, "Categorize popover", {"unchecked"})
    app.click_text("Unproductive", "[data-popover-content] button")
    pill = wait_for(lambda: app.css("[data-popover-content] [data-state=on]"), 10, "the chosen option")
    time.sleep(0.5)  # its colours change through a transition
    room = app.js("const e = arguments[0], t = document.createRange(); t.selectNodeContents(e);"
                  " const r = e.getBoundingClientRect(), w = t.getBoundingClientRect();"
                  " return [e.textContent.trim(), Math.round(w.left - r.left), Math.round(r.right - w.right)]", pill)
    check(room[0] == "Unproductive" and min(room[1:]) >= 8,
          f"{theme}: the chosen option's text keeps its padding inside its pill ({room})")
    check_screen(app, theme, "categorize", "[data-popover-content] *", out_dir)
    app.press_escape()
    wait_for(lambda: app.css("[data-popover-content]") is None, 10, "the popover to close")
    app.press_escape()
    wait_for(lambda: app.css("[role=dialog]") is None, 10, "the dialog to close")

    app.click_text(DISTRACT, "main td a")
    wait_for(lambda: app.path() == f"/keywords/{keyword_id}", 10, "the keyword's page")
    wait_for(lambda: app.js("return document.querySelectorAll('main tbody tr').length") == 10, 10, "its activities")
    app.wait_find("Entertainment", "main div.group")
    check_screen(app, theme, "keyword", "main *", out_dir)
    check_switches(app, theme, "keyword page", {"checked", "unchecked"})

    app.navigate("Reports")
    wait_for(lambda: app.js("return document.querySelectorAll('main svg.overflow-visible circle').length") == 32, 15, "the chart")
    app.wait_text("Productive 40m", 10, "main")
    check_screen(app, theme, "reports", "main *", out_dir)

    app.navigate("Categories")
    app.click(wait_for(lambda: app.css(f"main a[href='/categories/{category_id}']"), 10, "the long-named category"))
    wait_for(lambda: app.js("return document.querySelectorAll('main tbody tr').length") == 9, 15, "its activities")
    check_screen(app, theme, "category-long-name", "main *", out_dir)
    check(app.quit() == 0, "the application quits cleanly")
    return background


def body(desktop, binary):
    out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(desktop.root, "screens")
    os.makedirs(out_dir, exist_ok=True)
    create_database(desktop, binary)
    keywords = seed_day(desktop)
    # Weeks back: the seeded day's figures on Home and Reports stay as they are.
    category, _, _ = seed_names(desktop, datetime.date.today() - datetime.timedelta(days=20))
    write_settings(desktop, {"donationPopupCompleted": True})
    light = shoot(desktop, binary, "light", out_dir, keywords[DISTRACT], category)
    dark = shoot(desktop, binary, "dark", out_dir, keywords[DISTRACT], category)
    check(light != dark, f"the two themes differ in background ({light} / {dark})")


if __name__ == "__main__":
    run_test(body)
