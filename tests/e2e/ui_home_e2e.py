#!/usr/bin/env python3
"""The Home view of the running application over a seeded day: timeline, report cards, lists, the
activity table and its pager, drag selection, the Add Keyword and Uncategorized Activities dialogs,
and the refresh after a window recorded by the tracker.

Usage: ui_home_e2e.py <orrely executable>"""

import datetime
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import (DISTRACT, DOCS_URL, PRODUCTIVE, App, check, create_database, query,  # noqa: E402
                        run_test, seed_day, wait_for, write_settings)

TITLE = 2  # column of the activity table

BLOCKS = "[...document.querySelectorAll('.cursor-text > div:not(.pointer-events-none)')]"


def long_date(day):
    return f"{day:%B} {day.day}, {day.year}"


def titles(app):
    return [r[TITLE] for r in (app.table_rows("main") or []) if len(r) > TITLE]


def pager(app):
    return app.texts("nav[aria-label=pagination] button")


def check_day_view(app, today):
    app.wait_text(f"{today:%A}, {long_date(today)}", 15, "h1")
    check(True, "the heading names today")
    blocks = app.wait_js(f"const b = {BLOCKS}; return b.length === 3 && b.map(e => e.innerText.trim())", 15,
                         "three timeline blocks")
    check(blocks == ["40m", "10m", "10m"], f"the timeline shows the three groups with their labels ({blocks})")
    widths = app.js(f"return {BLOCKS}.map(e => e.getBoundingClientRect().width)")
    check(abs(widths[0] / widths[1] - 4) < 0.3 and abs(widths[1] - widths[2]) < 1,
          f"block widths follow the seconds, 40 to 10 to 10 ({widths})")
    bars = app.js(f"return {BLOCKS}.map(e => getComputedStyle(e.lastElementChild).backgroundColor)")
    check(len(set(bars)) == 3, f"the bars under the blocks carry three kinds ({bars})")

    app.wait_text("Productive 40m 67% of total tracked time")
    body = app.text()
    for card in ("Focus 0s 0% of total tracked time", "Productive 40m 67% of total tracked time",
                 "Neutral 10m 17% of total tracked time", "Unproductive 10m 17% of total tracked time"):
        check(card in body, f"card: {card}")
    check(app.find("1h", "span") is not None, "the total-time button shows 1h")
    for row in ("67% Code 40m", "17% Entertainment 10m", "17% Uncategorized 10m",
                f"67% {PRODUCTIVE} 40m", f"17% {DISTRACT} 10m"):
        check(row in body, f"report list row: {row}")
    check(app.find("Code", "a[href='/categories/3']") is not None and app.find("Uncategorized", "a") is None,
          "category rows link to their page, the Uncategorized row does not")

    wait_for(lambda: len(titles(app)) == 17, 10, "17 rows on the first page")
    rows = app.table_rows("main")
    check(titles(app)[0] == "Zqxv draft 10" and titles(app)[-1] == f"{DISTRACT} clip 4",
          "the first page holds the 17 newest activities, newest first")
    check(rows[9][1] == "www.zqxv.example" and rows[9][3] == "www.zqxv.example/p/1",
          f"an activity with an address shows its host and the address without https:// ({rows[9]})")
    check(rows[10][4] == DISTRACT, f"keyword badges are shown ({rows[10]})")
    check(pager(app) == ["Previous", "1", "2", "3", "Next"], f"the pager offers three pages ({pager(app)})")


def check_pager(app):
    app.click_text("2", "nav[aria-label=pagination] button")
    wait_for(lambda: titles(app)[:1] == [f"{DISTRACT} clip 3"], 10, "page 2")
    check(titles(app)[-1] == f"{PRODUCTIVE} task 7", "page 2 continues where page 1 ended")
    app.click_text("Next", "nav[aria-label=pagination] button")
    wait_for(lambda: len(titles(app)) == 6, 10, "page 3 with 6 rows")
    check(app.find("Next", "nav[aria-label=pagination] button[disabled]") is not None, "Next is disabled on the last page")
    app.click_text("1", "nav[aria-label=pagination] button")
    wait_for(lambda: len(titles(app)) == 17 and titles(app)[0] == "Zqxv draft 10", 10, "page 1 again")
    check(app.find("Previous", "nav[aria-label=pagination] button[disabled]") is not None,
          "Previous is disabled on page 1")


def check_drag_selection(app):
    app.js("document.querySelector('.cursor-text').scrollIntoView({block: 'center'})")
    rect = app.js(f"const r = {BLOCKS}[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height]")
    left, top, width, height = rect
    app.drag(left + width * 0.2, top + height * 0.4, left + width * 0.6)
    wait_for(lambda: len(titles(app)) == 17 and all(t.startswith(PRODUCTIVE) for t in titles(app)), 10,
             "the table narrowed to the first block")
    check(titles(app)[0] == f"{PRODUCTIVE} task 20", "the selection keeps the first block's activities only")
    check(pager(app) == ["Previous", "1", "2", "Next"], f"the pager offers the selection's two pages ({pager(app)})")
    marks = app.js(f"return {BLOCKS}.map(e => e.firstElementChild.classList.contains('bg-muted'))")
    check(marks == [False, True, True], f"only the selected block loses the muted fill ({marks})")
    app.click_text("2", "nav[aria-label=pagination] button")
    wait_for(lambda: titles(app) == [f"{PRODUCTIVE} task {i}" for i in (3, 2, 1)], 10, "page 2 of the selection")
    check(True, "the pager moves within the selection")
    app.click_text("1", "nav[aria-label=pagination] button")
    # A press on the strip while a selection is in force only clears it.
    app.drag(left + width * 0.5, top + height * 0.4, left + width * 0.5, steps=0)
    wait_for(lambda: titles(app)[:1] == ["Zqxv draft 10"] and pager(app) == ["Previous", "1", "2", "3", "Next"],
             10, "the whole day again")
    marks = app.js(f"return {BLOCKS}.map(e => e.firstElementChild.classList.contains('bg-muted'))")
    check(marks == [True, True, True], "a press on the strip clears the selection and the marks")


def choose_category(app, scope, name, current="Select a category..."):
    app.click(app.wait_find(current, f"{scope} [role=combobox]"))
    search = wait_for(lambda: app.css("input[placeholder='Search category...']"), 10, "the category search")
    app.type_into(search, name[:4])
    app.click_text(name, "[data-command-item], [role=option]")
    wait_for(lambda: app.find(name, f"{scope} [role=combobox]"), 10, f"{name} chosen")


def check_add_keyword(desktop, app):
    app.click_text("Add Keyword")
    dialog = "[role=dialog]"
    app.wait_text("Add a new keyword that'll be tracked across your activities")
    choose_category(app, dialog, "Writing")
    app.type_into(app.css(f"{dialog} input[placeholder=Keyword]"), "e2e-newkw")
    app.click_text("Productive", f"{dialog} button")
    app.click_text("Check in Title", f"{dialog} label")
    app.click_text("Save", f"{dialog} button")
    wait_for(lambda: app.css(dialog) is None, 10, "the dialog to close after Save")
    rows = query(desktop, "SELECT k.is_productive, k.submitted, k.check_in_title, k.check_in_url, "
                          "k.check_in_executable_name, c.name FROM keywords k JOIN category_keywords ck "
                          "ON ck.keyword_id = k.id JOIN categories c ON c.id = ck.category_id WHERE k.keyword = ?",
                 "e2e-newkw")
    check(rows == [(1, 1, 1, 0, 0, "Writing")], f"Add Keyword stores the keyword with its choices ({rows})")

    app.click_text("Add Keyword")
    value = wait_for(lambda: app.js("const i = document.querySelector('[role=dialog] input[placeholder=Keyword]');"
                                    "return i && i.value"), 10, "the dialog again")
    check(value == "e2e-newkw", f"the keyword field keeps the saved text ({value!r})")
    check(app.find("Writing", f"{dialog} [role=combobox]") is not None, "the dialog keeps the last Save's values")
    # The same text again links the existing keyword to one more category and keeps its settings.
    choose_category(app, dialog, "Reading", current="Writing")
    app.click_text("Unproductive", f"{dialog} button")
    app.click_text("Save", f"{dialog} button")
    wait_for(lambda: app.css(dialog) is None, 10, "the dialog to close after the second Save")
    rows = query(desktop, "SELECT k.is_productive, c.name FROM keywords k JOIN category_keywords ck "
                          "ON ck.keyword_id = k.id JOIN categories c ON c.id = ck.category_id "
                          "WHERE k.keyword = 'e2e-newkw' ORDER BY c.name")
    check(rows == [(1, "Reading"), (1, "Writing")],
          f"saving an existing keyword links it to the new category and keeps its settings ({rows})")

    # A failed Save (its category vanished meanwhile) keeps the dialog open with "Already exists".
    gone = app.call("insert_category", {"categoryName": "e2e-gone"})
    app.click_text("Add Keyword")
    choose_category(app, dialog, "e2e-gone", current="Reading")
    app.call("delete_category", {"categoryId": gone})
    app.click_text("Save", f"{dialog} button")
    app.wait_text("Already exists", 10, dialog)
    check(app.css(dialog) is not None, "a failed Save shows 'Already exists' and the dialog stays open")
    check(query(desktop, "SELECT COUNT(*) FROM category_keywords WHERE category_id = ?", gone) == [(0,)],
          "the failed Save links nothing")
    app.press_escape()
    wait_for(lambda: app.css(dialog) is None, 10, "the dialog to close on Escape")


def check_categorize(desktop, app):
    app.click_text("Uncategorized Activities")
    dialog = "[role=dialog]"
    wait_for(lambda: len(app.table_rows(dialog) or []) == 10, 10, "ten uncategorized rows")
    check(True, "the Uncategorized Activities dialog lists the ten uncategorized activities")
    row = app.table_rows(dialog)[9]
    check(row[1] == "zqxv.example" and row[3] == "www.zqxv.example/p/1",
          f"its App cell drops www. from the domain ({row})")
    # Looked up afresh for each click, and again when the list was drawn anew (it reloads when the
    # tracker stores a span) between the lookup and the click.
    def click_categorize(i):
        for attempt in range(10):
            button = app.js("return [...document.querySelectorAll('[role=dialog] tbody tr')][arguments[0]]"
                            ".querySelector('td:last-child button')", i)
            try:
                app.click(button)
                return
            except Exception as e:  # noqa: BLE001 - only a stale element is tried again
                if "stale element" not in str(e) or attempt == 9:
                    raise
                time.sleep(0.3)

    click_categorize(9)
    popover = "[data-popover-content]"
    wait_for(lambda: app.css(popover), 10, "the Categorize popover")
    choose_category(app, popover, "Reading")
    # The row's choices outlive its popover.
    app.press_escape()
    wait_for(lambda: app.css(popover) is None, 10, "the popover to close")
    click_categorize(9)
    wait_for(lambda: app.find("Reading", f"{popover} [role=combobox]"), 10, "the chosen category on reopening")
    check(True, "reopening a row's Categorize popover shows the category chosen before")
    app.click_text("Select keyword", f"{popover} button")
    options = wait_for(lambda: app.texts("[role=option]"), 10, "the keyword options")
    check(options == ["zqxvpad", "zqxv.example", DOCS_URL], f"keyword options: app, domain, address ({options})")
    app.click_text("zqxv.example", "[role=option]")
    app.click_text("Save", f"{popover} button")
    wait_for(lambda: len(app.table_rows(dialog) or []) == 9, 15, "the list to shrink to nine")
    check(True, "categorizing re-matches and the dialog's list shrinks")
    stored = query(desktop, "SELECT check_in_title, check_in_url, check_in_executable_name, submitted, is_productive "
                            "FROM keywords WHERE keyword = 'zqxv.example'")
    check(stored == [(0, 1, 0, 1, None)], f"the keyword is stored as a URL keyword, private, neutral ({stored})")
    linked = query(desktop, "SELECT t.title FROM trigger_keywords tk JOIN triggers t ON t.id = tk.trigger_id "
                            "JOIN keywords k ON k.id = tk.keyword_id WHERE k.keyword = 'zqxv.example'")
    check(linked == [("Zqxv draft 1",)], f"the re-match links the activity ({linked})")
    check(query(desktop, "SELECT COUNT(*) FROM uncategorized_triggers") == [(9,)], "nine remain uncategorized")
    kept = query(desktop, "SELECT k.keyword, COUNT(*) FROM trigger_keywords tk JOIN keywords k ON k.id = tk.keyword_id "
                          "GROUP BY k.keyword ORDER BY k.keyword")
    check(kept == [(DISTRACT, 10), (PRODUCTIVE, 20), ("zqxv.example", 1)],
          f"the re-match keeps the other links ({kept})")
    app.press_escape()
    wait_for(lambda: app.css(dialog) is None, 10, "the dialog to close")


def check_new_window_data(desktop, app, today):
    other = today - datetime.timedelta(days=1) if today.day > 1 else today + datetime.timedelta(days=1)
    app.click_text(long_date(today), "button")
    day = wait_for(lambda: app.css(f"[data-bits-day][data-value='{other.isoformat()}']"), 10, "the calendar")
    app.click(day)
    app.wait_text(f"{other:%A}, {long_date(other)}", 10, "h1")
    app.press_escape()
    wait_for(lambda: titles(app) == [], 10, "an empty table for the other day")
    check(app.text("main").count("Insufficient Data") == 3, "a day without data: lists and table say Insufficient Data")

    probes = []
    try:
        for name in ("probe-one", "probe-two"):
            probes.append(desktop.spawn(["xmessage", "-title", name, name], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
            wid = wait_for(lambda: desktop.run(["xdotool", "search", "--name", name], check=False).stdout.split(), 10,
                           f"the {name} window")[0]
            desktop.run(["xdotool", "windowactivate", "--sync", wid], check=False)
            wait_for(lambda: name in desktop.run(["xdotool", "getactivewindow", "getwindowname"], check=False).stdout,
                     10, f"{name} to be active")
            if name == "probe-one":
                # The span needs a length of at least a second to be kept.
                import time
                time.sleep(1.5)
        wait_for(lambda: query(desktop, "SELECT COUNT(*) FROM triggers WHERE title = 'probe-one'")[0][0] == 1, 15,
                 "the probe's span in the database")
        app.wait_text(f"{today:%A}, {long_date(today)}", 15, "h1")
        check(True, "newWindowData brings the page back to today")
        wait_for(lambda: "probe-one" in titles(app), 10, "the recorded window in the table")
        check(True, "the recorded window shows in the activity table")
    finally:
        for p in probes:
            p.terminate()
            p.wait(5)


def check_idle_dimming(app):
    root = "body > div > div.relative.flex.h-screen"
    dimmed = lambda: app.js(f"return document.querySelector('{root}').classList.contains('opacity-50')")  # noqa: E731
    check(dimmed() is False, "the interface is drawn in full while the user is active")
    app.call("plugin:event|emit", {"event": "idleDetected", "payload": True})
    wait_for(dimmed, 10, "the dimmed interface")
    app.call("plugin:event|emit", {"event": "idleDetected", "payload": False})
    wait_for(lambda: dimmed() is False, 10, "the interface restored")
    check(True, "idleDetected true dims the interface and false restores it")


def check_delete_uncategorized(desktop, app):
    app.click_text("Uncategorized Activities")
    wait_for(lambda: app.table_rows("[role=dialog]"), 10, "the dialog's rows")
    app.click_text("Delete", "[role=dialog] button")
    app.wait_text("This will permanently delete all of your uncategorized activities.", 10, "[role=alertdialog]")
    app.click_text("Delete", "[role=alertdialog] button")
    wait_for(lambda: app.find("Uncategorized Activities") is None, 10, "the dialog and its button to go")
    check(query(desktop, "SELECT COUNT(*) FROM uncategorized_triggers") == [(0,)], "Delete empties the uncategorized list")
    check(query(desktop, "SELECT COUNT(*) FROM triggers WHERE title LIKE 'Zqxv draft %'") == [(1,)],
          "only the categorized one of the seeded uncategorized activities is left")


def check_badge_link(app, keywords):
    badge = app.wait_find(DISTRACT, "main td a")
    app.click(badge)
    wait_for(lambda: app.path() == f"/keywords/{keywords[DISTRACT]}", 10, "the keyword's page")
    check(True, "a keyword badge in the activity table leads to the keyword's page")


def body(desktop, binary):
    create_database(desktop, binary)
    keywords = seed_day(desktop)
    write_settings(desktop, {"donationPopupCompleted": True})
    today = datetime.date.today()
    app = App(desktop, binary)
    check_day_view(app, today)
    check_pager(app)
    check_drag_selection(app)
    check_add_keyword(desktop, app)
    check_categorize(desktop, app)
    check_new_window_data(desktop, app, today)
    check_idle_dimming(app)
    check_delete_uncategorized(desktop, app)
    check_badge_link(app, keywords)
    check(app.quit() == 0, "the application quits cleanly")


if __name__ == "__main__":
    run_test(body)
