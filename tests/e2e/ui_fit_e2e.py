#!/usr/bin/env python3
"""Things that must fit the window at its default size: the Uncategorized Activities dialog over rows
with long texts from several days (every Categorize button whole and clickable, its popover inside
the window, dates in the Time column), a keyword's name on its page, the Reports chart and Focus card
for a day with focus time but no tracked total, and the error page of an unknown address, which leads
back Home without asking the answered donation question again.

Usage: ui_fit_e2e.py <orrely executable>"""

import datetime
import os
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import (App, check, create_database, db_path, query, read_settings, run_test,  # noqa: E402
                        stored_utc, wait_for)

DIALOG = "[role=dialog]"
POPOVER = "[data-popover-content]"
ROWS_PER_DAY = 6


def seed_uncategorized(desktop, days):
    """Per day, ROWS_PER_DAY uncategorized activities with a long application name, title and address."""
    with sqlite3.connect(db_path(desktop)) as db:
        for day in days:
            t = datetime.datetime.combine(day, datetime.time(10, 0))
            for i in range(ROWS_PER_DAY):
                cur = db.execute(
                    "INSERT INTO triggers (title, url, bundle_identifier, executable_name, date_from, date_to)"
                    " VALUES (?, ?, NULL, ?, ?, ?)",
                    (f"Zqxv {day.day}-{i}: a quarterly planning document with a title that does not end",
                     f"https://www.intranet-documents.zqxv.example/projects/quarterly/planning/{day.day}/{i}",
                     "zqxv-enterprise-resource-planner-desktop-client", stored_utc(t),
                     stored_utc(t + datetime.timedelta(seconds=75))))
                db.execute("INSERT INTO uncategorized_triggers (trigger_id) VALUES (?)", (cur.lastrowid,))
                t += datetime.timedelta(seconds=75)


def check_uncategorized_dialog(app, days):
    app.click_text("Uncategorized Activities")
    wait_for(lambda: len(app.table_rows(DIALOG) or []) == ROWS_PER_DAY * len(days), 10, "the dialog's rows")
    fit = app.js(f"const t = document.querySelector('{DIALOG} table'), p = t.parentElement;"
                 " return [t.scrollWidth, p.clientWidth, p.scrollWidth]")
    check(fit[0] <= fit[1] and fit[2] <= fit[1], f"the table fits its panel ({fit})")

    rows = app.table_rows(DIALOG)
    newest, oldest = max(days), min(days)
    check(rows[0][0].startswith(f"{newest:%b} {newest.day}, ") and rows[-1][0].startswith(f"{oldest:%b} {oldest.day}, "),
          f"rows of several days show their day in the Time column ({rows[0][0]!r} .. {rows[-1][0]!r})")

    buttons = app.js(f"return [...document.querySelectorAll('{DIALOG} tbody tr')]"
                     ".map(r => r.querySelector('td:last-child button'))")
    clipped = app.js(f"const p = document.querySelector('{DIALOG} table').parentElement.getBoundingClientRect();"
                     f" return [...document.querySelectorAll('{DIALOG} tbody tr td:last-child button')]"
                     ".filter(b => { const r = b.getBoundingClientRect();"
                     " return r.left < p.left || r.right > p.right || b.scrollWidth > b.clientWidth"
                     " || b.innerText.trim() !== 'Categorize'; }).length")
    check(clipped == 0, "every Categorize button lies whole inside the panel")
    width = app.js("return innerWidth")
    outside = []
    for i, button in enumerate(buttons):
        app.click(button)
        rect = wait_for(lambda: app.js(f"const p = document.querySelector('{POPOVER}');"
                                       " if (!p) return null; const r = p.getBoundingClientRect();"
                                       " return r.width > 0 && [r.left, r.right]"), 10, f"the popover of row {i + 1}")
        if rect[0] < 0 or rect[1] > width:
            outside.append((i + 1, rect))
        app.press_escape()
        wait_for(lambda: app.css(POPOVER) is None, 10, "the popover to close")
    check(True, f"the Categorize button of each of the {len(buttons)} rows opens its popover when clicked")
    check(not outside, f"every popover lies inside the window ({outside})")
    check(app.css(DIALOG) is not None, "the dialog stays open meanwhile")
    app.press_escape()
    wait_for(lambda: app.css(DIALOG) is None, 10, "the dialog to close")


def check_keyword_name(desktop, app):
    kid = query(desktop, "SELECT id FROM keywords WHERE keyword = 'github.com'")[0][0]
    app.navigate("Keywords")
    app.type_into(wait_for(lambda: app.css("main input[placeholder=Search]"), 10, "the keyword list"), "github")
    app.click_text("github.com", "main a")
    wait_for(lambda: app.path() == f"/keywords/{kid}", 10, "the keyword's page")
    app.wait_find("Enabled", "main span")
    name = app.js("const s = document.querySelector('main div.text-lg > span.truncate');"
                  " return [s.innerText, s.scrollWidth, s.clientWidth]")
    check(name[0] == "github.com" and name[1] <= name[2], f"the keyword's name is shown whole ({name})")
    row = app.js("const r = document.querySelector('main div.text-lg').closest('.flex-wrap');"
                 " return [r.scrollWidth, r.clientWidth]")
    check(row[0] <= row[1], f"the header row keeps to the column ({row})")


def check_unbounded_share(desktop, app, day):
    """Focus time on a day without tracked total: the command answers the largest 64-bit number as the
    focus share, and the page still draws and prints something readable."""
    with sqlite3.connect(db_path(desktop)) as db:
        db.execute("INSERT INTO daily_category_reports (category_id, seconds, date_created) VALUES (1, 300, ?)",
                   (day.isoformat(),))
    app.navigate("Reports")
    app.wait_text("Focus 5m", 15, "main")
    check(">999% of total tracked time" in app.text("main"), "the Focus card reads '>999% of total tracked time'")
    chart = "main svg.overflow-visible"
    wait_for(lambda: app.js(f"return document.querySelectorAll('{chart} circle').length") == 32, 15, "the chart")
    ticks = app.js(f"return [...document.querySelectorAll('{chart} text[text-anchor=end]')].map(t => t.textContent.trim())")
    check(ticks == ["0", "25", "50", "75", "100"], f"the axis runs over the real range, to 100 ({ticks})")
    inside = app.js(f"const s = document.querySelector('{chart}'), h = s.getBoundingClientRect();"
                    " return [...s.querySelectorAll('circle, text')].every(e => { const r = e.getBoundingClientRect();"
                    " return r.top >= h.top - 1 && r.bottom <= h.bottom + 1; })")
    check(inside, "every point and label lies inside the chart's frame")


def check_error_page(app):
    def at_error_page(path):
        wait_for(lambda: app.path() == path, 10, f"the address {path}")
        app.wait_text("404", 10, "h1")
        app.wait_text("Not Found", 10)
        # The donation question is asked once the store has answered: give it that time.
        time.sleep(1.5)
        check(app.css("[role=alertdialog]") is None, f"{path}: the error page, and no donation question")
        app.click_text("Back to Home", "a")
        wait_for(lambda: app.path() == "/" and app.css("main h1") is not None, 10, "Home")
        check(True, f"{path}: 'Back to Home' leads to the Home page")

    # Through a link inside the page, then by loading the address afresh.
    app.js("const a = document.createElement('a'); a.href = '/no-such-page'; document.body.append(a); a.click()")
    at_error_page("/no-such-page")
    app.js("location.href = '/keywords/1/nothing'")
    at_error_page("/keywords/1/nothing")


def body(desktop, binary):
    create_database(desktop, binary)
    today = datetime.date.today()
    days = [today - datetime.timedelta(days=1), today]
    seed_uncategorized(desktop, days)
    app = App(desktop, binary)
    app.wait_text("this is the only time you'll see this popup", 15, "[role=alertdialog]")
    app.click_text("No Thanks", "[role=alertdialog] button")
    wait_for(lambda: read_settings(desktop).get("donationPopupCompleted") is True, 10, "the stored answer")
    check(True, "the donation question is answered")
    size = app.js("return [innerWidth, innerHeight]")
    check(size == [1150, 886], f"the window opens at its default size ({size})")
    check_uncategorized_dialog(app, days)
    check_keyword_name(desktop, app)
    check_unbounded_share(desktop, app, today - datetime.timedelta(days=2))
    check_error_page(app)
    check(app.quit() == 0, "the application quits cleanly")


if __name__ == "__main__":
    run_test(body)
