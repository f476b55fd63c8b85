#!/usr/bin/env python3
"""The Home view over a seeded day in the light and the dark theme: the interface follows the
desktop's colour-scheme preference (GTK_THEME=Adwaita:dark makes WebKit report a dark preference).
Writes a screenshot of each theme into the given directory for a person to look at, and checks the
few things a machine can: the palette switched, and text stays readable on its background.

Usage: ui_theme_e2e.py <orrely executable> <screenshot directory>"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import App, check, create_database, run_test, seed_day, wait_for, write_settings  # noqa: E402

# Contrast of the text of every visible element carrying text against the first opaque background
# behind it (WCAG relative luminance); answers the worst few.
CONTRAST = r"""
const probe = document.createElement('canvas').getContext('2d', {willReadFrequently: true});
const rgba = c => { probe.clearRect(0, 0, 1, 1); probe.fillStyle = '#000'; probe.fillStyle = c;
  probe.fillRect(0, 0, 1, 1); return [...probe.getImageData(0, 0, 1, 1).data]; };
const lum = ([r, g, b]) => { const f = v => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
const background = e => { for (; e; e = e.parentElement) { const c = rgba(getComputedStyle(e).backgroundColor);
  if (c[3] > 200) return c; } return rgba(getComputedStyle(document.body).backgroundColor); };
const worst = [];
for (const e of document.querySelectorAll('main *, h1')) {
  const own = [...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim());
  if (!own || !e.getClientRects().length) continue;
  const s = getComputedStyle(e);
  if (s.visibility === 'hidden' || parseFloat(s.opacity) < 0.5) continue;
  const a = lum(rgba(s.color)), b = lum(background(e));
  const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  worst.push([Math.round(ratio * 100) / 100, e.textContent.trim().slice(0, 30)]);
}
return worst.sort((x, y) => x[0] - y[0]).slice(0, 5);
"""


def shoot(desktop, binary, theme, out_dir):
    env = {"GTK_THEME": "Adwaita:dark"} if theme == "dark" else {}
    app = App(desktop, binary, env=env)
    wait_for(lambda: app.js("return document.querySelectorAll('main tbody tr').length") == 17, 15, "the table")
    app.wait_text("Productive 40m", 10, "main")
    dark = app.js("return matchMedia('(prefers-color-scheme: dark)').matches")
    check(dark == (theme == "dark"), f"the web view reports the {theme} preference")
    wait_for(lambda: app.js("return document.documentElement.classList.contains('dark')") == (theme == "dark"), 10,
             "the palette")
    check(True, f"the interface takes the {theme} palette")
    background = app.js("return getComputedStyle(document.body).backgroundColor")
    worst = app.js(CONTRAST)
    check(all(ratio >= 3 for ratio, _ in worst), f"{theme}: every text has a contrast of 3:1 or more ({worst})")
    path = app.screenshot(os.path.join(out_dir, f"home-{theme}.png"))
    check(os.path.getsize(path) > 10000, f"{theme} screenshot written to {path}")
    check(app.quit() == 0, "the application quits cleanly")
    return background


def body(desktop, binary):
    out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(desktop.root, "screens")
    os.makedirs(out_dir, exist_ok=True)
    create_database(desktop, binary)
    seed_day(desktop)
    write_settings(desktop, {"donationPopupCompleted": True})
    light = shoot(desktop, binary, "light", out_dir)
    dark = shoot(desktop, binary, "dark", out_dir)
    check(light != dark, f"the two themes differ in background ({light} / {dark})")


if __name__ == "__main__":
    run_test(body)
