#!/usr/bin/env python3
"""Time of the checks an import runs on its copy (SQLite's integrity check and foreign-key check)
for a database of 1,000,000 spans at the current schema: half linked to a keyword, half
uncategorized, a tenth focused. Builds the file in a temporary directory and removes it.

Usage: /usr/bin/python3 bench/import_checks_measure.py"""

import glob
import os
import random
import sqlite3
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SPANS = 1_000_000


def build(path):
    db = sqlite3.connect(path)
    db.execute("PRAGMA journal_mode=OFF")
    db.execute("PRAGMA synchronous=OFF")
    scripts = glob.glob(os.path.join(ROOT, "migrations", "*", "up.sql"))
    scripts.sort(key=lambda p: int(os.path.basename(os.path.dirname(p)).split("-")[0]))
    for script in scripts:
        with open(script, encoding="utf-8") as f:
            db.executescript(f.read())
    db.execute(f"PRAGMA user_version={len(scripts)}")
    keywords = [r[0] for r in db.execute("SELECT id FROM keywords")]
    db.executemany("INSERT INTO triggers VALUES (?, ?, NULL, 'app.id', 'Editor', "
                   "'2026-01-01 00:00:00+00:00', '2026-01-01 00:00:10+00:00')",
                   ((i, f"window title {i} - document") for i in range(1, SPANS + 1)))
    db.executemany("INSERT OR IGNORE INTO trigger_keywords VALUES (?, ?)",
                   ((random.choice(keywords), i) for i in range(1, SPANS + 1, 2)))
    db.executemany("INSERT INTO uncategorized_triggers VALUES (?)", ((i,) for i in range(2, SPANS + 1, 2)))
    db.executemany("INSERT INTO focused_triggers VALUES (?)", ((i,) for i in range(1, SPANS + 1, 10)))
    db.commit()
    db.close()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "import.sqlite3")
        build(path)
        print(f"{os.path.getsize(path) / 1e6:.1f} MB, {SPANS} spans (SQLite {sqlite3.sqlite_version})")
        db = sqlite3.connect(path)
        for query in ("PRAGMA integrity_check(5)", "PRAGMA foreign_key_check"):
            start = time.monotonic()
            rows = db.execute(query).fetchall()
            print(f"{query}: {time.monotonic() - start:.2f} s, first row {rows[:1]}")
        db.close()


if __name__ == "__main__":
    main()
