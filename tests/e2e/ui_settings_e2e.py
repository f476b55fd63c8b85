#!/usr/bin/env python3
"""The donation dialog, the Reports page over a chosen range, and every Settings action against the
real plugins: start at login, the data-collection switch, database export and import and the
crash-log export through the file dialogs (answered from the test queue), the re-match, the update
check without a feed, and deleting all data.

Usage: ui_settings_e2e.py <orrely executable>"""

import datetime
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import (App, check, create_database, db_path, query, read_settings, run_test,  # noqa: E402
                        seed_day, wait_for, write_settings)

CIRCLES = "main svg.overflow-visible circle"


def section(name):
    """The control column of the Settings section with this heading."""
    return (f"[...document.querySelectorAll('main h2')].find(h => h.textContent.trim() === {json.dumps(name)})"
            ".closest('.justify-between').lastElementChild")


def section_button(app, name, label):
    return wait_for(lambda: app.js(f"const s = {section(name)}; return s && [...s.querySelectorAll('button')]"
                                   f".find(b => b.textContent.trim() === {json.dumps(label)})"), 10,
                    f"{label!r} in {name}")


TOAST_DESCRIPTION = ("const d = document.querySelector('[data-sonner-toast] [data-description]');"
                     " return d ? d.innerText.trim() : null")

# The labels of the page's visible buttons that a toast overlaps.
COVERED_BUTTONS = """
const boxes = [...document.querySelectorAll('[data-sonner-toast]')].map(t => t.getBoundingClientRect());
const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
return [...document.querySelectorAll('main button, main a, main [role=switch]')]
  .filter(b => b.getClientRects().length && boxes.some(t => meets(t, b.getBoundingClientRect())))
  .map(b => b.textContent.trim() || b.getAttribute('aria-label') || b.id);
"""


def toasts(app):
    return app.texts("[data-sonner-toast]")


def wait_toast(app, text, timeout=10):
    return wait_for(lambda: any(text in t for t in toasts(app)), timeout, f"the toast {text!r}")


def queue(path, *answers):
    with open(path, "a", encoding="utf-8") as f:
        for a in answers:
            f.write(a + "\n")


def pick_range(app, start, end):
    app.click(app.css("main button:has(svg.lucide-arrow-right)"))
    popover = "[data-popover-content]"
    for day in (start, end):
        def cell():
            return app.css(f"{popover} [data-bits-day][data-value='{day.isoformat()}']:not([data-outside-month])")
        for _ in range(3):
            if cell():
                break
            shown = app.js(f"return document.querySelector('{popover} [data-bits-day]:not([data-outside-month])')"
                           ".dataset.value")
            # The header holds the previous-month and the next-month buttons, in that order.
            buttons = app.js(f"return [...document.querySelectorAll('{popover} header button')]")
            app.click(buttons[0] if day.isoformat() < shown else buttons[-1])
        app.click(wait_for(cell, 10, f"the day {day}"))
    app.press_escape()


def empty_range(today):
    """Three days before today, all in one month."""
    if today.day >= 4:
        return today - datetime.timedelta(days=3), today - datetime.timedelta(days=1)
    first = (today.replace(day=1) - datetime.timedelta(days=1)).replace(day=1)
    return first, first + datetime.timedelta(days=2)


def check_donate(desktop, binary):
    app = App(desktop, binary)
    app.wait_text("Hey! Would you consider supporting Orrely?", 15, "[role=alertdialog]")
    app.click_text("Donate <3", "[role=alertdialog] button")
    wait_for(lambda: read_settings(desktop).get("donationPopupCompleted") is True, 10, "the stored answer")
    wait_for(lambda: app.css("[role=alertdialog]") is None, 10, "the dialog to close")
    check(True, "'Donate <3' closes the dialog and stores donationPopupCompleted")
    check(app.quit() == 0, "the application quits cleanly")
    settings = read_settings(desktop)
    del settings["donationPopupCompleted"]
    write_settings(desktop, settings)


def check_donation(desktop, app):
    app.wait_text("Hey! Would you consider supporting Orrely?", 15, "[role=alertdialog]")
    body = app.text("[role=alertdialog]")
    check("this is the only time you'll see this popup" in body, "the donation dialog opens at the first start")
    app.click_text("No Thanks", "[role=alertdialog] button")
    wait_for(lambda: read_settings(desktop).get("donationPopupCompleted") is True, 10, "the stored answer")
    check(app.css("[role=alertdialog]") is None, "'No Thanks' closes it and stores donationPopupCompleted")


def check_reports(app):
    today = datetime.date.today()
    app.navigate("Reports")
    app.wait_text("Productive 40m 67% of total tracked time", 15, "main")
    wait_for(lambda: app.js(f"return document.querySelectorAll('{CIRCLES}').length") == 32, 10, "the chart")
    check(True, "the default range draws eight points on each of the four lines")
    body = app.text("main")
    check("67% Code 40m" in body and "67% e2e-productive 40m" in body, "the range's lists include the seeded day")

    pick_range(app, *empty_range(today))
    wait_for(lambda: app.js(f"return document.querySelectorAll('{CIRCLES}').length") == 12, 10, "a 3-day chart")
    app.wait_text("Productive 0s", 10, "main")
    check(app.text("main").count("Insufficient Data") == 2, "a range without data: 0s cards, empty lists")
    pick_range(app, today, today)
    wait_for(lambda: app.js(f"return document.querySelectorAll('{CIRCLES}').length") == 4, 10, "a 1-day chart")
    app.wait_text("Productive 40m", 10, "main")
    check(True, "a range of one day gives one point per line and that day's report")

    # Pressing the chosen end day again starts a new range there instead of clearing the range.
    app.click(app.css("main button:has(svg.lucide-arrow-right)"))
    end = wait_for(lambda: app.css(f"[data-popover-content] [data-bits-day][data-value='{today.isoformat()}']"
                                   ":not([data-outside-month])"), 10, "today in the range calendar")
    app.click(end)
    check(app.css("[data-popover-content] [data-bits-day][data-selected]") is not None,
          "the range calendar cannot be emptied")
    app.press_escape()
    check(app.js(f"return document.querySelectorAll('{CIRCLES}').length") == 4, "a half-chosen range changes nothing")


def check_settings(desktop, app, dialog_queue):
    app.navigate("Settings")
    app.wait_text("Orrely Version 0.17.26", 15, "main")
    check(True, "the settings page shows the version")

    entry = os.path.join(desktop.env["XDG_CONFIG_HOME"], "autostart", "net.zennary.Orrely.desktop")
    switch = wait_for(lambda: app.css("#launch-on-startup"), 10, "the start-at-login switch")
    check(app.js("return arguments[0].getAttribute('aria-checked')", switch) == "false" and not os.path.exists(entry),
          "start at login is off at first")
    app.click(switch)
    wait_for(lambda: os.path.exists(entry), 10, "the autostart entry")
    with open(entry, encoding="utf-8") as f:
        text = f.read()
    check("[Desktop Entry]" in text and "Exec=" in text and "Name=Orrely" in text,
          "turning it on writes the autostart entry under XDG_CONFIG_HOME")
    app.click(switch)
    wait_for(lambda: not os.path.exists(entry), 10, "the entry to go")
    check(True, "turning it off removes the entry")

    switch = wait_for(lambda: app.css("#data-collection"), 10, "the data-collection switch")
    check(app.js("return arguments[0].getAttribute('aria-checked')", switch) == "false",
          "data collection is off while the store has no value")
    app.click(switch)
    wait_for(lambda: read_settings(desktop).get("is_data_collection_enabled") is True, 10, "the stored true")
    app.click(switch)
    wait_for(lambda: read_settings(desktop).get("is_data_collection_enabled") is False, 10, "the stored false")
    check(True, "the switch stores is_data_collection_enabled in .settings both ways")

    exported = os.path.join(desktop.root, "export.sqlite3")
    queue(dialog_queue, exported)
    app.click(section_button(app, "Import/Export Data", "Export"))
    wait_toast(app, "Database Exported Successfully!")
    with sqlite3.connect(exported) as db:
        count = db.execute("SELECT COUNT(*) FROM triggers").fetchone()[0]
        db.execute("INSERT INTO categories (name) VALUES ('e2e-imported')")
    check(count == 40, "Export writes the database to the chosen file")
    queue(dialog_queue, "cancel")
    app.click(section_button(app, "Import/Export Data", "Export"))
    wait_toast(app, "Operation Cancelled.")
    check(True, "a cancelled export says 'Operation Cancelled.'")

    queue(dialog_queue, exported)
    app.click(section_button(app, "Import/Export Data", "Import"))
    wait_toast(app, "Database Imported Successfully!")
    check(query(desktop, "SELECT COUNT(*) FROM categories WHERE name = 'e2e-imported'") == [(1,)],
          "Import replaces the database with the chosen file")
    garbage = os.path.join(desktop.root, "not-a-database.txt")
    with open(garbage, "w") as f:
        f.write("hello\n" * 200)
    foreign = os.path.join(desktop.root, "other-program.sqlite3")
    with sqlite3.connect(foreign) as db:
        db.execute("CREATE TABLE foo (x)")
    # Each failure keeps the title and says, underneath, what the command found wrong; the toast
    # stands clear of every button of the page, the one just pressed included.
    for chosen, reason, what in (
            (garbage, "file is not a database", "a text file"),
            (foreign, "The chosen database (schema version 0) holds the table foo, which that schema does not have",
             "another program's database"),
            (os.path.join(desktop.root, "gone.sqlite3"), "unable to open database file", "a file that does not exist")):
        wait_for(lambda: not toasts(app), 20, "the toasts to go")
        queue(dialog_queue, chosen)
        app.click(section_button(app, "Import/Export Data", "Import"))
        wait_toast(app, "Something went wrong!")
        shown = wait_for(lambda: app.js(TOAST_DESCRIPTION), 10, "the toast's description")
        check(reason in shown, f"{what}: the failed import's toast says why ({shown!r})")
        covered = app.js(COVERED_BUTTONS)
        check(covered == [], f"{what}: the toast covers no button of the page ({covered})")
    check(query(desktop, "SELECT COUNT(*) FROM triggers") == [(40,)], "the refused files leave the data as it was")

    logs = os.path.join(desktop.root, "crash-logs.json")
    queue(dialog_queue, logs)
    # The import's toast may stand over the button.
    wait_for(lambda: not toasts(app), 20, "the toasts to go")
    app.click(section_button(app, "Export Crash Logs", "Export"))
    wait_toast(app, f"Crash Logs Exported to {logs}")
    with open(logs, encoding="utf-8") as f:
        exported_panics = json.load(f)
    check([p["text"] for p in exported_panics] == ["e2e panic"], "the crash-log export writes the stored panics")
    button = section_button(app, "Export Crash Logs", "Export")
    check(app.js("return arguments[0].disabled", button) is False, "the crash-log button is usable again")

    button = section_button(app, "Check for Updates", "Check for Updates")
    wait_for(lambda: not toasts(app), 20, "the toasts to go")
    app.click(button)
    wait_for(lambda: app.js("return !arguments[0].disabled", button), 10, "the check to end")
    check(app.js("return arguments[0].textContent.trim()", button) == "Check for Updates",
          "without an update feed the update button keeps its label")

    app.call("delete_all_trigger_keywords_by_keyword_id",
             {"keywordId": query(desktop, "SELECT id FROM keywords WHERE keyword = 'e2e-productive'")[0][0]})
    app.click(section_button(app, "Rematch Past Data", "Rematch"))
    wait_for(lambda: query(desktop, "SELECT COUNT(*) FROM trigger_keywords") == [(30,)], 15, "the re-match")
    check(True, "Rematch links the stored activities again")

    # Right after the re-match, while toasts may still show: they stand clear of the button.
    app.click(section_button(app, "Delete Data", "Delete"))
    app.click_text("Delete", "[role=alertdialog] button")
    wait_for(lambda: query(desktop, "SELECT COUNT(*) FROM triggers") == [(0,)], 10, "the data to go")
    check(query(desktop, "SELECT COUNT(*) FROM daily_category_reports") == [(0,)] and app.css("[role=alertdialog]") is None,
          "Delete Data erases all activity data and closes the dialog")


def body(desktop, binary):
    create_database(desktop, binary)
    seed_day(desktop)
    with sqlite3.connect(db_path(desktop)) as db:
        db.execute("INSERT INTO panics (text, version) VALUES ('e2e panic', '0.17.26')")
    dialog_queue = os.path.join(desktop.root, "dialog-queue")
    open(dialog_queue, "w").close()
    check_donate(desktop, binary)
    app = App(desktop, binary, env={"ORRELY_TEST_DIALOG_QUEUE": dialog_queue})
    check_donation(desktop, app)
    check_reports(app)
    check_settings(desktop, app, dialog_queue)
    check(app.quit() == 0, "the application quits cleanly")


if __name__ == "__main__":
    run_test(body)
