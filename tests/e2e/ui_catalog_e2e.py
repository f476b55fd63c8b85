#!/usr/bin/env python3
"""The category and keyword pages of the running application: searching, adding a category,
renaming one, removing a keyword from it and deleting it; editing a keyword's name, flags and
productivity, removing a category from it and deleting its activities, each checked in the
stored rows.

Usage: ui_catalog_e2e.py <orrely executable>"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_support import (CODE_CATEGORY, DISTRACT, ENTERTAINMENT_CATEGORY, PRODUCTIVE, UNCATEGORIZED_APP, App,  # noqa: E402,E501
                        check, create_database, query, run_test, seed_day, wait_for, write_settings)

CARD = "div.group"


def grid_labels(app):
    return app.texts("main a[href^='/categories/'] span, main a[href^='/keywords/'] span")


def table_titles(app):
    return [r[2] for r in (app.table_rows("main") or []) if len(r) > 2]


def keyword_row(desktop, keyword_id):
    return query(desktop, "SELECT keyword, check_in_title, check_in_url, check_in_executable_name, is_disabled, "
                          "is_productive FROM keywords WHERE id = ?", keyword_id)[0]


def remove_card(app, label, tip):
    card = wait_for(lambda: app.find(label, CARD), 10, f"the card {label!r}")
    app.hover(card)
    button = app.js("return arguments[0].querySelector(`button[aria-label='${arguments[1]}']`)", card, tip)
    wait_for(lambda: app.js("const r = arguments[0].getBoundingClientRect(), c = arguments[1].getBoundingClientRect();"
                            "return r.bottom <= c.bottom + 1", button, card), 5, "the overlay to slide up")
    app.click(button)


def check_category_list(desktop, app):
    app.navigate("Categories")
    wait_for(lambda: "Entertainment" in grid_labels(app), 10, "the category list")
    labels = grid_labels(app)
    check("Uncategorized" not in labels and "Focus" not in labels and len(labels) == 21,
          f"the list shows the 21 user categories ({len(labels)})")
    app.type_into(app.css("main input[placeholder=Search]"), "ENTER")
    wait_for(lambda: grid_labels(app) == ["Entertainment"], 10, "the search to narrow the list")
    check(True, "searching asks the command and narrows the list, in any case")
    app.clear(app.css("main input[placeholder=Search]"))
    wait_for(lambda: len(grid_labels(app)) == 21, 10, "the whole list again")

    app.click_text("Add Category")
    app.type_into(wait_for(lambda: app.css("[role=dialog] input[placeholder=Keyword]"), 10, "the dialog"), "e2e-cat")
    app.click_text("Save changes", "[role=dialog] button")
    new_id = wait_for(lambda: query(desktop, "SELECT id FROM categories WHERE name = 'e2e-cat'"), 10, "the row")[0][0]
    wait_for(lambda: app.path() == f"/categories/{new_id}", 10, "the new category's page")
    check(True, "Add Category stores the category and opens its page")
    app.wait_text("No Keywords Found", 10, "main")
    check(app.table_rows("main") == [["Insufficient Data"]], "a category without keywords has no activities")

    # The dialog on a category's page needs no picker; with Rematch on it closes after the re-match.
    app.click_text("Add Keyword", "main button")
    dialog = "[role=dialog]"
    app.type_into(wait_for(lambda: app.css(f"{dialog} input[placeholder=Keyword]"), 10, "the dialog"), UNCATEGORIZED_APP)
    check(app.css(f"{dialog} [role=combobox]") is None, "the dialog of a category's page has no category picker")
    app.click_text("Check in Application Name", f"{dialog} label")
    app.click_text("Rematch Past Data", f"{dialog} label")
    app.click_text("Save", f"{dialog} button")
    wait_for(lambda: app.css(dialog) is None, 15, "the dialog to close")
    check(app.texts(f"main {CARD}") == [UNCATEGORIZED_APP], "the new keyword is added to the page's list")
    linked = query(desktop, "SELECT COUNT(*) FROM category_keywords ck JOIN keywords k ON k.id = ck.keyword_id "
                            "WHERE ck.category_id = ? AND k.keyword = ? AND k.check_in_executable_name = 1",
                   new_id, UNCATEGORIZED_APP)
    check(linked == [(1,)], "it is stored in this page's category")
    wait_for(lambda: len(table_titles(app)) == 10, 10, "the re-matched activities")
    check(all(t.startswith("Zqxv draft") for t in table_titles(app)),
          "with Rematch on, past activities of that application now belong to the category")
    check(query(desktop, "SELECT COUNT(*) FROM uncategorized_triggers") == [(0,)], "and are no longer uncategorized")

    app.navigate("Categories")
    app.click_text("Add Category")
    app.type_into(wait_for(lambda: app.css("[role=dialog] input[placeholder=Keyword]"), 10, "the dialog"), "e2e-cat")
    app.click_text("Save changes", "[role=dialog] button")
    app.wait_text("Already exists", 10, "[role=dialog]")
    check(app.path() == "/categories", "a duplicate name shows 'Already exists' and stays on the list")
    app.press_escape()
    wait_for(lambda: app.css("[role=dialog]") is None, 10, "the dialog to close")


def check_category_page(desktop, app, keywords):
    app.click_text("Code", "main a")
    wait_for(lambda: app.path() == f"/categories/{CODE_CATEGORY}", 10, "the Code page")
    wait_for(lambda: PRODUCTIVE in app.texts(f"main {CARD}"), 10, "the keyword cards")
    wait_for(lambda: len(table_titles(app)) == 17, 10, "the category's activities")
    check(all(t.startswith(PRODUCTIVE) for t in table_titles(app)), "the table shows the category's activities")
    check(app.texts("nav[aria-label=pagination] button") == ["Previous", "1", "2", "Next"], "with two pages")
    wait_for(lambda: app.find("40m", "main button, main span"), 10, "the range total")
    check(True, "the total for the default range is the seeded day's 40m")

    app.type_into(app.css("main input[placeholder='Search Keyword']"), "e2e|zzz")
    wait_for(lambda: app.texts(f"main {CARD}") == [PRODUCTIVE], 10, "the keyword search")
    check(True, "the keyword search is a pattern: 'e2e|zzz' leaves the seeded keyword")
    remove_card(app, PRODUCTIVE, "Remove Keyword")
    app.wait_text("No Keywords Found", 10, "main")
    links = query(desktop, "SELECT COUNT(*) FROM category_keywords WHERE category_id = ? AND keyword_id = ?",
                  CODE_CATEGORY, keywords[PRODUCTIVE])
    check(links == [(0,)], "Remove Keyword takes the card away and deletes the link")
    app.clear(app.css("main input[placeholder='Search Keyword']"))

    app.click(app.css("main button[aria-label=Edit]"))
    field = wait_for(lambda: app.css("main input:not([placeholder])"), 10, "the name field")
    app.clear(field)
    app.type_into(field, "Code e2e")
    app.click(app.css("main button[aria-label=Edit]"))
    wait_for(lambda: query(desktop, "SELECT name FROM categories WHERE id = ?", CODE_CATEGORY) == [("Code e2e",)], 10,
             "the stored name")
    app.wait_text("Code e2e", 10, "main")
    check(app.css("main input:not([placeholder])") is None, "renaming stores the name and leaves editing")

    app.click_text("Delete", "main button")
    app.click_text("Delete", "[role=alertdialog] button")
    wait_for(lambda: app.path() == "/categories", 10, "the previous page")
    check(query(desktop, "SELECT COUNT(*) FROM categories WHERE id = ?", CODE_CATEGORY) == [(0,)],
          "Delete removes the category and goes back")
    wait_for(lambda: "Entertainment" in grid_labels(app), 10, "the list")
    check("Code e2e" not in grid_labels(app), "the list is asked afresh")


def check_keyword_page(desktop, app, keywords):
    kid = keywords[DISTRACT]
    app.navigate("Keywords")
    wait_for(lambda: app.path() == "/keywords", 10, "the keyword list's address")
    search = wait_for(lambda: app.css("main input[placeholder=Search]"), 10, "the keyword list")
    wait_for(lambda: len(grid_labels(app)) > 200, 10, "the keywords")
    app.type_into(search, "E2E-D")
    wait_for(lambda: grid_labels(app) == [DISTRACT], 10, "the search")
    check(True, "the keyword search filters in the page, in any case")
    app.click_text(DISTRACT, "main a")
    wait_for(lambda: app.path() == f"/keywords/{kid}", 10, "the keyword page")
    wait_for(lambda: len(table_titles(app)) == 10, 10, "the keyword's activities")
    check(all(t.startswith(DISTRACT) for t in table_titles(app)), "the table shows the keyword's ten activities")
    app.wait_find("Enabled", "main span")
    wait_for(lambda: app.texts(f"main {CARD}") == ["Entertainment"], 10, "the category card")

    app.click_text("Check in Browser URL", "main label")
    wait_for(lambda: keyword_row(desktop, kid)[2] == 1, 10, "check_in_url stored")
    app.click_text("Check in Title", "main label")
    wait_for(lambda: keyword_row(desktop, kid)[1] == 0, 10, "check_in_title stored")
    app.click_text("Productive", "main button")
    wait_for(lambda: keyword_row(desktop, kid)[5] == 1, 10, "is_productive stored")
    app.click_text("Neutral", "main button")
    wait_for(lambda: keyword_row(desktop, kid)[5] is None, 10, "neutral stored")
    # Pressing the choice that is already on leaves it on: exactly one of the three is always chosen.
    state = app.driver.execute_async("const [b, done] = arguments; b.click(); "
                                     "setTimeout(() => done(b.getAttribute('data-state')));",
                                     app.find("Neutral", "main button"))
    check(state == "on" and keyword_row(desktop, kid)[5] is None,
          f"pressing the chosen productivity again keeps it chosen ({state})")
    app.click_text("Enabled", "main button")
    wait_for(lambda: keyword_row(desktop, kid)[4] == 1, 10, "is_disabled stored")
    app.wait_find("Disabled", "main span")
    check(keyword_row(desktop, kid) == (DISTRACT, 0, 1, 0, 1, None),
          f"each switch, the productivity choice and the Enabled button store the row at once "
          f"({keyword_row(desktop, kid)})")

    app.click(app.css("main button[aria-label=Edit]"))
    field = wait_for(lambda: app.css("main input:not([placeholder])"), 10, "the name field")
    app.type_into(field, "2")
    wait_for(lambda: keyword_row(desktop, kid)[0] == DISTRACT + "2", 10, "the name stored while typing")
    app.click(app.css("main button[aria-label=Save]"))
    # Asked as a yes or no: an element handed back while the page removes it would be stale.
    wait_for(lambda: app.js("return !document.querySelector('main input:not([placeholder])')"), 10, "editing to end")
    check(keyword_row(desktop, kid)[0] == DISTRACT + "2", "the renamed keyword is stored")

    app.click_text("Delete Activites", "main button")
    app.wait_text(f"{DISTRACT}2 Keyword", 10, "[role=alertdialog]")
    app.click_text("Delete", "[role=alertdialog] button")
    wait_for(lambda: app.table_rows("main") == [["Insufficient Data"]], 10, "an empty table")
    check(query(desktop, "SELECT COUNT(*) FROM trigger_keywords WHERE keyword_id = ?", kid) == [(0,)],
          "Delete Activites removes the keyword's activity links")
    check(query(desktop, "SELECT COUNT(*) FROM triggers") == [(40,)], "the activities themselves stay")

    remove_card(app, "Entertainment", "Remove Category")
    app.wait_text("No Categories Found", 10, "main")
    check(query(desktop, "SELECT COUNT(*) FROM category_keywords WHERE category_id = ? AND keyword_id = ?",
                ENTERTAINMENT_CATEGORY, kid) == [(0,)], "Remove Category takes the card away and deletes the link")


def body(desktop, binary):
    create_database(desktop, binary)
    keywords = seed_day(desktop)
    write_settings(desktop, {"donationPopupCompleted": True})
    app = App(desktop, binary)
    check_category_list(desktop, app)
    check_category_page(desktop, app, keywords)
    check_keyword_page(desktop, app, keywords)
    check(app.quit() == 0, "the application quits cleanly")


if __name__ == "__main__":
    run_test(body)
