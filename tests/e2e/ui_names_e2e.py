#!/usr/bin/env python3
"""Long and right-to-left names at the window's default size: the headings of a category's and a
keyword's page keep a long name on one line inside its framed box, below the drag strip, with the
whole name in a tooltip and the icon at its size; a short keyword name keeps the page's controls on
its row; a right-to-left title is laid out right to left (so its cut falls at its end); and the
activity tables of those pages, whose rows come from several days, show the date.

Usage: ui_names_e2e.py <orrely executable>"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import (ARABIC_TITLE, LONG_CATEGORY, LONG_KEYWORD, SHORT_KEYWORD, App, check,  # noqa: E402
                        create_database, run_test, seed_names, wait_for, write_settings)

STRIP = 36

# The page heading that shows `name`: the element whose own text it is (holder), the framed box
# around it, the page's column, and the icon in the box; their rectangles and the holder's overflow.
HEADING = r"""
const name = arguments[0];
const walker = document.createTreeWalker(document.querySelector('main'), NodeFilter.SHOW_TEXT);
let node;
while ((node = walker.nextNode()) && !node.textContent.includes(name));
if (!node) return null;
const holder = node.parentElement;
const box = holder.closest('.border');
const column = box.closest('.max-w-5xl');
const icon = box.querySelector('svg');
const rect = e => { const r = e.getBoundingClientRect(); return {left: r.left, right: r.right, top: r.top, bottom: r.bottom}; };
const pad = parseFloat(getComputedStyle(column).paddingLeft);
const inner = rect(column); inner.left += pad; inner.right -= pad;
return {holder: rect(holder), box: rect(box), column: inner, icon: [icon.getBoundingClientRect().width,
        icon.getBoundingClientRect().height], scroll: [holder.scrollWidth, holder.clientWidth, holder.scrollHeight,
        holder.clientHeight], tip: holder.getAttribute('title') || box.getAttribute('title'),
        lineHeight: parseFloat(getComputedStyle(holder).lineHeight)};
"""


def check_heading(app, name, what):
    h = wait_for(lambda: app.js(HEADING, name), 10, f"the heading {name!r}")
    box, holder, column = h["box"], h["holder"], h["column"]
    check(box["top"] >= STRIP and holder["top"] >= STRIP and box["left"] >= column["left"] - 0.5
          and box["right"] <= column["right"] + 0.5,
          f"{what}: the heading's box lies inside the page's column and below the drag strip ({h})")
    check(holder["left"] >= box["left"] and holder["right"] <= box["right"] and holder["top"] >= box["top"]
          and holder["bottom"] <= box["bottom"] and h["scroll"][2] <= h["scroll"][3] + 1,
          f"{what}: the name stays inside its box on one line ({h['scroll']})")
    check(h["tip"] == name, f"{what}: the whole name is in the tooltip ({h['tip']!r})")
    check(h["icon"] == [16, 16], f"{what}: the icon keeps its size ({h['icon']})")
    return h


def check_time_cells(app, what):
    cells = app.js("return [...document.querySelectorAll('main tbody tr td:first-child')].map(c => c.innerText.trim())")
    dated = [c for c in cells if re.match(r"^[A-Z][a-z]{2} \d{1,2}, \d{1,2}:\d{2}", c)]
    check(cells and len(dated) == len(cells), f"{what}: rows from several days show their date ({cells[:3]})")


def check_right_to_left(app, what):
    cell = wait_for(lambda: app.js(
        "const t = arguments[0]; return [...document.querySelectorAll('main tbody td *')]"
        ".find(e => e.children.length === 0 && e.textContent.trim() === t) || null", ARABIC_TITLE), 10,
        "the Arabic title")
    shown = app.js("const e = arguments[0], s = getComputedStyle(e); "
                   "return [s.direction, s.textOverflow, e.scrollWidth > e.clientWidth]", cell)
    check(shown == ["rtl", "ellipsis", True],
          f"{what}: the right-to-left title is laid out right to left, so the cut falls at its end ({shown})")


def body(desktop, binary):
    create_database(desktop, binary)
    category, short_kw, long_kw = seed_names(desktop)
    write_settings(desktop, {"donationPopupCompleted": True})
    app = App(desktop, binary)

    app.js(f"location.href = '/categories/{category}'")
    wait_for(lambda: app.js("return document.querySelectorAll('main tbody tr').length") == 9, 15, "the activities")
    check_heading(app, LONG_CATEGORY, "category page")
    check_time_cells(app, "category page")
    check_right_to_left(app, "category page")

    app.js(f"location.href = '/keywords/{long_kw}'")
    wait_for(lambda: app.js("return document.querySelectorAll('main tbody tr').length") == 3, 15, "its activities")
    check_heading(app, LONG_KEYWORD, "keyword page")
    check_time_cells(app, "keyword page")

    app.js(f"location.href = '/keywords/{short_kw}'")
    wait_for(lambda: app.js("return document.querySelectorAll('main tbody tr').length") == 9, 15, "its activities")
    app.wait_find("2h 30m", "main span")
    h = check_heading(app, SHORT_KEYWORD, "short keyword")
    rows = app.js("const r = e => e.getBoundingClientRect(); "
                  "return ['input[placeholder=\"Search Category\"]', 'span:has(> svg.lucide-clock)']"
                  ".map(s => { const b = r(document.querySelector('main ' + s)); return (b.top + b.bottom) / 2; })")
    middle = (h["box"]["top"] + h["box"]["bottom"]) / 2
    check(all(abs(y - middle) < 4 for y in rows),
          f"a short keyword name keeps the controls on its row (centres {rows} vs the name's {middle})")
    check(app.quit() == 0, "the application quits cleanly")


if __name__ == "__main__":
    run_test(body)
