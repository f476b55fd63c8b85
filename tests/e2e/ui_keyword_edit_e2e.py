#!/usr/bin/env python3
"""Editing a keyword's name on its page while the database is busy: the page saves on every
keystroke, and whatever order the native workers take the database in, the stored row ends equal to
the field. An emptied name is never stored; the page says so and keeps the last name.

The database is held by a deletion of the uncategorized activities, started from the page just
before the typing, while the test keeps the database file's write lock from another connection
until the typing is done: the deletion waits for the file (within the connection's 5 s busy time)
while it holds the database. The test first makes sure that a plain lookup really waits for it.

Usage: ui_keyword_edit_e2e.py <orrely executable>"""

import os
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import (DISTRACT, App, check, create_database, db_path, query, run_test, seed_day, wait_for,  # noqa: E402
                        write_settings)

# Wraps the page's message handler: counts the saves of a keyword in flight at once and keeps the
# texts they carried. Installed after the page has loaded; the page looks the handler up per call.
SPY = r"""
const h = window.webkit.messageHandlers.orrely;
if (!h.__spied) {
  const post = h.postMessage.bind(h);
  window.__saves = {sent: [], inFlight: 0, most: 0};
  h.postMessage = (message) => {
    if (message.cmd !== 'update_keywords') return post(message);
    const s = window.__saves;
    s.sent.push(message.args.keywords.map(k => k.keyword));
    s.most = Math.max(s.most, ++s.inFlight);
    const done = () => { s.inFlight--; };
    const answer = post(message);
    answer.then(done, done);
    return answer;
  };
  h.__spied = true;
}
return window.webkit.messageHandlers.orrely.__spied === true;
"""

# Starts a command without waiting for it; window.__busy tells whether and how it has answered.
START = r"""
window.__busy = {done: false};
window.webkit.messageHandlers.orrely.postMessage({cmd: arguments[0], args: {}}).then(
  v => { window.__busy = {done: true, answer: v}; },
  e => { window.__busy = {done: true, error: String(e && e.message || e)}; });
"""

# Asks a lookup and reports whether it answered within the given milliseconds.
PROBE = r"""
const [id, ms, done] = arguments;
let answered = false;
window.webkit.messageHandlers.orrely.postMessage({cmd: 'select_keyword_by_id', args: {keywordId: id}})
  .finally(() => { answered = true; });
setTimeout(() => done(answered), ms);
"""

SELECT_ALL = "\ue009a\ue000"
BACKSPACE = "\ue003"


def stored_name(desktop, kid):
    return query(desktop, "SELECT keyword FROM keywords WHERE id = ?", kid)[0][0]


def field_value(app):
    return app.js("const i = document.querySelector('main input:not([placeholder])'); return i && i.value")


def settled(app):
    return app.js("return window.__saves.inFlight === 0")


def open_keyword(app, kid):
    app.navigate("Keywords")
    search = wait_for(lambda: app.css("main input[placeholder=Search]"), 10, "the keyword list")
    app.type_into(search, DISTRACT)
    app.click_text(DISTRACT, "main a")
    wait_for(lambda: app.path() == f"/keywords/{kid}", 10, "the keyword's page")
    app.wait_find("Enabled", "main span")
    app.click(app.css("main button[aria-label=Edit]"))
    return wait_for(lambda: app.css("main input:not([placeholder])"), 10, "the name field")


def check_typing_while_busy(desktop, app, kid, field):
    check(app.js(SPY), "the page's saves are observed")
    lock = sqlite3.connect(db_path(desktop), isolation_level=None, timeout=5)
    try:
        lock.execute("BEGIN IMMEDIATE")
        started = time.monotonic()
        app.js(START, "delete_all_uncategorized_triggers")
        wait_for(lambda: app.driver.execute_async(PROBE, kid, 300) is False, 3, "a lookup to wait for the database")
        check(True, "with a deletion waiting for the database file, a lookup waits for the database")

        # The first letter replaces the whole old name, so no empty name comes in between.
        app.js("arguments[0].focus(); arguments[0].select()", field)
        app.type_into(field, "Spotify Premium")
        app.type_into(field, BACKSPACE * 7)
        print(f"# typed in {time.monotonic() - started:.1f}s after the deletion began", flush=True)
        check(app.js("return window.__busy.done") is False, "all of it was typed while the database was held")
    finally:
        lock.rollback()
        lock.close()
    shown = field_value(app)
    check(shown == "Spotify ", f"the field shows what was typed ({shown!r})")
    busy = wait_for(lambda: app.js("return window.__busy.done && window.__busy"), 20, "the deletion to end")
    check("error" not in busy, f"the deletion then ends normally ({busy})")

    wait_for(lambda: settled(app), 20, "the saves to settle")
    saves = app.js("return window.__saves")
    check(saves["most"] == 1, f"one save of the keyword at a time ({saves['most']} at most, {len(saves['sent'])} sent)")
    check(saves["sent"][-1] == [shown], f"the last save carries the field's text ({saves['sent'][-1]})")
    check(stored_name(desktop, kid) == shown, f"the stored row equals the field ({stored_name(desktop, kid)!r})")


def check_empty_name(desktop, app, kid, field):
    before = len(app.js("return window.__saves.sent"))
    note = "An empty name is not saved"
    check(app.find(note, "main span", exact=True) is None, "no note while the name has text")
    app.type_into(field, SELECT_ALL + BACKSPACE)
    app.wait_find(note, "main span")
    check(field_value(app) == "", "the emptied field shows a note that an empty name is not saved")
    wait_for(lambda: settled(app), 10, "the saves to settle")
    check(stored_name(desktop, kid) == "Spotify ", f"the last name stays stored ({stored_name(desktop, kid)!r})")

    app.type_into(field, "x")
    wait_for(lambda: stored_name(desktop, kid) == "x", 10, "the new name stored")
    app.wait_no_text(note, 10, "main")
    app.type_into(field, BACKSPACE + "  ")
    app.wait_find(note, "main span")
    check(True, "a name of spaces only counts as empty")
    app.click_text("Enabled", "main button")
    wait_for(lambda: query(desktop, "SELECT is_disabled FROM keywords WHERE id = ?", kid) == [(1,)], 10,
             "the switch stored")
    wait_for(lambda: settled(app), 10, "the saves to settle")
    check(stored_name(desktop, kid) == "x", "other changes meanwhile are stored with the last name")

    app.click(app.css("main button[aria-label=Save]"))
    wait_for(lambda: app.js("return !document.querySelector('main input:not([placeholder])')"), 10, "editing to end")
    shown = app.text("main div.text-lg > span.truncate")
    check(shown == "x" and stored_name(desktop, kid) == "x",
          f"leaving the editing shows the stored name again ({shown!r})")
    sent = [names[0] for names in app.js("return window.__saves.sent")[before:]]
    check(sent and all(name.strip() for name in sent), f"no empty name was ever sent ({sent})")


def body(desktop, binary):
    create_database(desktop, binary)
    keywords = seed_day(desktop)
    write_settings(desktop, {"donationPopupCompleted": True})
    kid = keywords[DISTRACT]
    app = App(desktop, binary)
    field = open_keyword(app, kid)
    check_typing_while_busy(desktop, app, kid, field)
    check_empty_name(desktop, app, kid, field)
    check(app.quit() == 0, "the application quits cleanly")


if __name__ == "__main__":
    run_test(body)
