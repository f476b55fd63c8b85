#!/usr/bin/env python3
"""The Home view at the window's default size over two seeded days: showing another day (picker or
event) starts without the old selection on page 1, a page past the answer falls back to the last one,
a timeline drag released outside the strip ends there, the activity rows can all be seen, the heading
and the keyword badges keep to their room, and the calendar names the weekdays.

Usage: ui_dayview_e2e.py <orrely executable>"""

import datetime
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import (PRODUCTIVE, App, check, create_database, db_path, run_test, seed_day,  # noqa: E402
                        stored_utc, wait_for, write_settings)

TITLE = 2
BLOCKS = "[...document.querySelectorAll('.cursor-text > div:not(.pointer-events-none)')]"
BOX = "document.querySelector('.cursor-text > div.pointer-events-none')"
LONG_KEYWORD = "e2e keyword with a rather long name"


def long_date(day):
    return f"{day:%B} {day.day}, {day.year}"


def other_day_of(today):
    """A day of the same month as today, so that the calendar shows it without paging."""
    return today - datetime.timedelta(days=1) if today.day > 1 else today + datetime.timedelta(days=1)


def seed_other_day(desktop, day, productive_id):
    """Ten productive spans, then ten under a neutral keyword with a long name: two timeline groups
    and twenty activities, two pages."""
    t = datetime.datetime.combine(day, datetime.time(14, 0))
    with sqlite3.connect(db_path(desktop)) as db:
        long_id = db.execute("INSERT INTO keywords (keyword, check_in_title, check_in_url, check_in_executable_name,"
                             " is_disabled, is_productive, submitted) VALUES (?, 1, 0, 0, 0, NULL, 1)",
                             (LONG_KEYWORD,)).lastrowid
        db.execute("INSERT INTO category_keywords (category_id, keyword_id) VALUES (5, ?)", (long_id,))
        for i in range(20):
            if i < 10:
                keyword, title, url = productive_id, f"Other day work {i + 1}", None
            else:
                # Long titles and addresses leave the Keywords column little room.
                keyword, title = long_id, f"Other day read {i + 1}: a long document title that goes on and on"
                url = f"https://documents.zqxv.example/a/rather/long/path/{i + 1}"
            cur = db.execute("INSERT INTO triggers (title, url, bundle_identifier, executable_name, date_from, date_to)"
                             " VALUES (?, ?, NULL, 'zqxvother', ?, ?)",
                             (title, url, stored_utc(t), stored_utc(t + datetime.timedelta(seconds=90))))
            db.execute("INSERT INTO trigger_keywords (keyword_id, trigger_id) VALUES (?, ?)", (keyword, cur.lastrowid))
            t += datetime.timedelta(seconds=90)


def seed_long_total(desktop, day):
    """A day total of 10h 59m, so that the total-time button is as wide as it gets in a day."""
    with sqlite3.connect(db_path(desktop)) as db:
        db.execute("INSERT INTO daily_category_reports (category_id, seconds, date_created) VALUES (0, ?, ?)"
                   " ON CONFLICT DO UPDATE SET seconds = seconds + excluded.seconds", (39540, day.isoformat()))


def titles(app):
    return [r[TITLE] for r in (app.table_rows("main") or []) if len(r) > TITLE]


def first_title(app):
    return (titles(app) or [""])[0]


def pager(app):
    return app.texts("nav[aria-label=pagination] button")


def current_page(app):
    return app.js("const b = document.querySelector('nav[aria-label=pagination] button[aria-current=page]');"
                  " return b ? b.innerText.trim() : null")


def box_width(app):
    """The drawn width of the selection box; 0 while it is not drawn."""
    return app.js(f"const b = {BOX}; return b && getComputedStyle(b).visibility !== 'hidden'"
                  " ? b.getBoundingClientRect().width : 0")


def go_to_page(app, number, first_title):
    app.click_text(str(number), "nav[aria-label=pagination] button")
    wait_for(lambda: titles(app)[:1] == [first_title], 10, f"page {number}")


def choose_day(app, shown, day):
    app.click_text(long_date(shown), "main button")
    app.click(wait_for(lambda: app.css(f"[data-bits-day][data-value='{day.isoformat()}']"), 10, "the calendar"))
    app.wait_text(f"{day:%A}, {long_date(day)}", 10, "h1")
    app.press_escape()
    wait_for(lambda: app.css("[data-popover-content]") is None, 10, "the calendar to close")


def drag_first_block(app, release_dy=0):
    app.js("document.querySelector('.cursor-text').scrollIntoView({block: 'center'})")
    left, top, width, height = app.js(f"const r = {BLOCKS}[0].getBoundingClientRect();"
                                      " return [r.left, r.top, r.width, r.height]")
    y = top + height * 0.4
    moves = [{"type": "pointerMove", "origin": "viewport", "x": int(left + width * 0.2), "y": int(y), "duration": 0},
             {"type": "pointerDown", "button": 0},
             {"type": "pointerMove", "origin": "viewport", "x": int(left + width * 0.5), "y": int(y), "duration": 0},
             {"type": "pointerMove", "origin": "viewport", "x": int(left + width * 0.6), "y": int(y + release_dy),
              "duration": 0},
             {"type": "pointerUp", "button": 0}]
    app.driver.s("POST", "/actions", {"actions": [
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": moves}]})
    app.driver.s("DELETE", "/actions")
    return left, y


def move_pointer(app, x, y):
    app.driver.s("POST", "/actions", {"actions": [
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": "viewport", "x": int(x), "y": int(y), "duration": 0}]}]})
    app.driver.s("DELETE", "/actions")


def check_day_changes(app, today, other):
    wait_for(lambda: len(titles(app)) == 17, 15, "today's first page")
    go_to_page(app, 3, f"{PRODUCTIVE} task 6")
    check(len(titles(app)) == 6, "page 3 of today holds its last six activities")
    choose_day(app, today, other)
    wait_for(lambda: first_title(app).startswith("Other day read 20:"), 10, "the other day's activities")
    check(len(titles(app)) == 17 and pager(app) == ["Previous", "1", "2", "Next"] and current_page(app) == "1",
          f"another day in the picker starts on its page 1 ({pager(app)}, page {current_page(app)})")

    drag_first_block(app)
    wait_for(lambda: titles(app) and all(t.startswith("Other day work") for t in titles(app)), 10, "a selection")
    check(box_width(app) > 0, "a drag over the other day's first block selects it")
    choose_day(app, other, today)
    wait_for(lambda: titles(app)[:1] == ["Zqxv draft 10"] and len(titles(app)) == 17, 10, "today's whole day")
    check(box_width(app) == 0 and pager(app) == ["Previous", "1", "2", "3", "Next"],
          f"back on today the selection of the other day is gone: today's whole day on page 1 "
          f"({box_width(app)}, {pager(app)})")
    marks = app.js(f"return {BLOCKS}.map(e => e.firstElementChild.classList.contains('bg-muted'))")
    check(marks == [True, True, True], f"no block of today is drawn selected ({marks})")

    drag_first_block(app)
    wait_for(lambda: titles(app)[:1] == [f"{PRODUCTIVE} task 20"] and len(pager(app)) == 4, 10,
             "the selection of today's first block")
    go_to_page(app, 2, f"{PRODUCTIVE} task 3")
    choose_day(app, today, other)
    choose_day(app, other, today)
    app.call("plugin:event|emit", {"event": "updateData"})
    wait_for(lambda: titles(app)[:1] == ["Zqxv draft 10"] and current_page(app) == "1", 10, "today on page 1")
    check(box_width(app) == 0, "after updateData: today, no selection, page 1")

    # A narrower range with fewer pages: the page shown falls back to the last one that exists.
    go_to_page(app, 3, f"{PRODUCTIVE} task 6")
    drag_first_block(app)
    wait_for(lambda: titles(app) == [f"{PRODUCTIVE} task {i}" for i in (3, 2, 1)], 10, "the last page of the selection")
    check(current_page(app) == "2", "page 3 of the day becomes page 2, the last of the selection, not an empty table")


def check_drag_released_outside(app):
    app.js("document.querySelector('.cursor-text').scrollIntoView({block: 'center'})")
    x, y = app.js(f"const r = {BLOCKS}[0].getBoundingClientRect(); return [r.left + 5, r.top + 5]")
    app.drag(x, y, x, steps=0)
    wait_for(lambda: box_width(app) == 0 and len(pager(app)) == 5, 10, "no selection")
    go_to_page(app, 1, "Zqxv draft 10")
    left, y = drag_first_block(app, release_dy=200)
    wait_for(lambda: titles(app)[:1] == [f"{PRODUCTIVE} task 20"], 10, "the selection")
    check(True, "a drag released below the strip still selects")
    width = box_width(app)
    move_pointer(app, left + 400, y)
    move_pointer(app, left + 600, y + 100)
    check(width > 0 and box_width(app) == width,
          f"after the release the box no longer follows the pointer ({width} then {box_width(app)})")
    # The next press only clears, as after any selection.
    app.drag(left + 10, y, left + 10, steps=0)
    wait_for(lambda: box_width(app) == 0 and titles(app)[:1] == ["Zqxv draft 10"], 10, "the whole day again")
    check(True, "a press on the strip then clears the selection")


def check_layout(app, today):
    size = app.js("return [innerWidth, innerHeight]")
    check(size == [1150, 886], f"the window opens at its default size ({size})")
    wait_for(lambda: len(titles(app)) == 17, 10, "17 rows")
    panel = app.js("const p = document.querySelector('main table').parentElement;"
                   " return [p.clientHeight, p.scrollHeight]")
    check(panel[1] <= panel[0] + 1, f"the activity table is not boxed in: all 17 rows are in the page ({panel})")
    last = app.js("const r = [...document.querySelectorAll('main tbody tr')].at(-1); r.scrollIntoView({block: 'end'});"
                  " const b = r.getBoundingClientRect(); return [b.top, b.bottom, innerHeight]")
    check(0 <= last[0] and last[1] <= last[2], f"scrolling the page brings the last row into view ({last})")
    app.js("document.querySelector('main > div').scrollTop = 0")
    lists = app.js("return document.querySelector('main table').closest('.flex-col').previousElementSibling"
                   ".getBoundingClientRect().height")
    check(240 <= lists <= 0.4 * (886 - 36 - 16) + 1, f"the lists keep between 15 rem and 40 % of the page ({lists})")

    # The longest headings are Wednesdays; the test chooses one of this month (two-digit day).
    wednesday = next(today.replace(day=d) for d in range(10, 29) if today.replace(day=d).weekday() == 2)
    seed_long_total(app.desktop, wednesday)
    choose_day(app, today, wednesday)
    fit = app.js("const h = document.querySelector('main h1'), row = h.parentElement, col = row.parentElement;"
                 " const c = col.getBoundingClientRect();"
                 " return [...row.querySelectorAll('h1, button, span')].every(e => { const r = e.getBoundingClientRect();"
                 " return r.width === 0 || (r.left >= c.left - 0.5 && r.right <= c.right + 0.5); })"
                 " && row.scrollWidth <= row.clientWidth && h.scrollWidth <= h.clientWidth + 0.5")
    check(fit, f"the heading '{wednesday:%A}, {long_date(wednesday)}' and its buttons stay in the column")
    choose_day(app, wednesday, today)

    app.click_text(long_date(today), "main button")
    heads = wait_for(lambda: app.texts("[data-popover-content] thead th, [data-popover-content] [role=columnheader]"),
                     10, "the calendar's weekday names")
    check(heads == ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"], f"the calendar shows short weekday names ({heads})")
    app.press_escape()


def check_badges(app, other, today):
    choose_day(app, today, other)
    wait_for(lambda: first_title(app).startswith("Other day read 20:"), 10, "the other day")
    lines = app.js("return [...document.querySelectorAll('main td a[href^=\"/keywords/\"]')].map(a => {"
                   " const s = getComputedStyle(a); return [a.textContent.trim(), a.getBoundingClientRect().height,"
                   " parseFloat(s.lineHeight) + parseFloat(s.paddingTop) + parseFloat(s.paddingBottom) + 2]; })")
    long = [line for line in lines if line[0] == LONG_KEYWORD]
    check(long and all(h <= one + 1 for _, h, one in lines),
          f"keyword badges keep to one line, the long one too ({long[:1]})")
    panel = app.js("const p = document.querySelector('main table').parentElement; return [p.scrollWidth, p.clientWidth]")
    check(panel[0] <= panel[1], f"and the table still fits its panel ({panel})")
    choose_day(app, other, today)


def body(desktop, binary):
    create_database(desktop, binary)
    keywords = seed_day(desktop)
    today = datetime.date.today()
    other = other_day_of(today)
    seed_other_day(desktop, other, keywords[PRODUCTIVE])
    write_settings(desktop, {"donationPopupCompleted": True})
    app = App(desktop, binary)
    app.wait_text(f"{today:%A}, {long_date(today)}", 15, "h1")
    check_layout(app, today)
    check_day_changes(app, today, other)
    check_drag_released_outside(app)
    check_badges(app, other, today)
    check(app.quit() == 0, "the application quits cleanly")


if __name__ == "__main__":
    run_test(body)
