// Bringing databases of every version to the latest schema, and the data steps' edge cases.
#include <gtest/gtest.h>

#include <string>

#include "storage/migrations.hpp"
#include "support/test_db.hpp"

using orrely::storage::apply_migrations;
using orrely::storage::Connection;
using orrely::storage::load_migrations;
using orrely::storage::MigrationError;
using orrely::storage::MigrationList;

namespace {

// Every row of a query, one line per row, columns joined by '|'.
std::string dump(Connection& db, const std::string& sql) {
    auto st = db.prepare(sql);
    std::string out;
    while (st.step()) {
        for (int i = 0; i < st.column_count(); ++i) {
            if (i) out += '|';
            if (st.is_null(i)) {
                out += "NULL";
            } else {
                auto p = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), i));
                out += p ? p : "";
            }
        }
        out += '\n';
    }
    return out;
}

std::string schema(Connection& db) {
    return dump(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
}

// Tables, seed rows and counters: what an upgrade must reproduce exactly.
std::string contents(Connection& db) {
    return schema(db) + dump(db, "SELECT * FROM categories ORDER BY id") +
           dump(db, "SELECT * FROM keywords ORDER BY id") +
           dump(db, "SELECT * FROM category_keywords ORDER BY category_id, keyword_id") +
           dump(db, "SELECT * FROM sqlite_sequence ORDER BY name") + dump(db, "PRAGMA user_version");
}

MigrationList first(std::size_t k) {
    auto all = load_migrations();
    return MigrationList(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k));
}

// A database that has had exactly the first k migrations, as an older release left it.
Connection at_version(std::size_t k) {
    Connection db = Connection::open_in_memory();
    db.pragma("foreign_keys", "OFF");
    if (k > 0) apply_migrations(first(k), db);
    return db;
}

// Applies the rest the way start-up does, then turns enforcement on.
void upgrade(Connection& db) {
    apply_migrations(load_migrations(), db);
    db.pragma("foreign_keys", "ON");
}

std::int64_t count(Connection& db, const std::string& sql) {
    return db.query_i64(sql);
}

TEST(ApplyMigrations, EveryOlderVersionReachesTheFreshSchemaAndRows) {
    Connection fresh = orrely::fresh_test_database();
    const std::string expected = contents(fresh);
    for (std::size_t k = 0; k <= 21; ++k) {
        Connection db = at_version(k);
        EXPECT_EQ(count(db, "PRAGMA user_version"), static_cast<std::int64_t>(k));
        upgrade(db);
        EXPECT_EQ(contents(db), expected) << "from version " << k;
        EXPECT_FALSE(db.prepare("PRAGMA foreign_key_check").step()) << "from version " << k;
    }
}

TEST(ApplyMigrations, TablesAppearAtTheirVersions) {
    struct Case {
        std::size_t version;
        std::int64_t tables;  // including sqlite_sequence
    };
    const Case cases[] = {{1, 7},   {4, 7},   {5, 8},   {9, 8},   {10, 9},
                          {12, 10}, {17, 10}, {18, 11}, {19, 12}, {21, 12}};
    for (const auto& c : cases) {
        Connection db = at_version(c.version);
        EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), c.tables)
            << "version " << c.version;
    }
}

TEST(ApplyMigrations, LatestDatabaseIsNotWritten) {
    Connection db = orrely::fresh_test_database();
    const int before = sqlite3_total_changes(db.raw());
    const std::string snapshot = contents(db);
    apply_migrations(load_migrations(), db);
    EXPECT_EQ(sqlite3_total_changes(db.raw()), before);
    EXPECT_EQ(contents(db), snapshot);
}

TEST(ApplyMigrations, NewerDatabaseIsRefusedUnchanged) {
    for (std::int64_t version : {22, 1000, -1}) {
        Connection db = orrely::fresh_test_database();
        db.execute("INSERT INTO triggers (executable_name, date_from, date_to) VALUES ('x', 'a', 'b')");
        db.pragma("user_version", version);
        const std::string snapshot = contents(db);
        EXPECT_THROW(apply_migrations(load_migrations(), db), MigrationError) << version;
        EXPECT_EQ(contents(db), snapshot);
        EXPECT_TRUE(db.autocommit());
    }
}

TEST(ApplyMigrations, EmptyListIsAnError) {
    Connection db = Connection::open_in_memory();
    EXPECT_THROW(apply_migrations({}, db), MigrationError);
}

TEST(ApplyMigrations, FailingScriptLeavesTablesRowsAndVersionAsTheyWere) {
    Connection db = at_version(12);
    db.execute("INSERT INTO triggers (executable_name, date_from, date_to) VALUES ('App', 'a', 'b')");
    db.execute("INSERT INTO data_collection (last_row_id, rows_sent) VALUES (1, 1)");
    const std::string snapshot = contents(db) + dump(db, "SELECT * FROM triggers") +
                                 dump(db, "SELECT last_row_id FROM data_collection");

    auto list = load_migrations();
    const std::string broken =
        "ALTER TABLE keywords ADD COLUMN submitted BOOLEAN NOT NULL DEFAULT FALSE;\n"
        "INSERT INTO no_such_table VALUES (1);\n";
    list[16].up = broken;  // migration 17, after 13 dropped data_collection and 16 added a keyword
    try {
        apply_migrations(list, db);
        FAIL() << "the broken script was accepted";
    } catch (const MigrationError& e) {
        EXPECT_EQ(e.script(), broken);
        EXPECT_NE(e.sqlite_message().find("no such table"), std::string::npos) << e.sqlite_message();
        EXPECT_NE(std::string(e.what()).find("17-add_submitted_column_to_keywords"), std::string::npos);
    }
    EXPECT_TRUE(db.autocommit());
    EXPECT_EQ(contents(db) + dump(db, "SELECT * FROM triggers") +
                  dump(db, "SELECT last_row_id FROM data_collection"),
              snapshot);
}

TEST(ApplyMigrations, OnlyPendingScriptsRunInOrder) {
    Connection db = at_version(19);
    auto list = load_migrations();
    // A marker that fails if an already applied script ran again or if 21 ran before 20.
    list[18].up = "SELECT no_such_column;";
    list[19].up += "CREATE TABLE order_check (x);";
    list[20].up += "INSERT INTO order_check VALUES (21);";
    apply_migrations(list, db);
    EXPECT_EQ(count(db, "SELECT x FROM order_check"), 21);
    EXPECT_EQ(count(db, "PRAGMA user_version"), 21);
}

TEST(MigrationNine, CarriesProductivityFromCategoriesToKeywords) {
    Connection db = at_version(8);
    db.execute_batch(R"(
        INSERT INTO categories (id, name, is_productive) VALUES (100, 'Good', 1), (101, 'Bad', 0), (102, 'Meh', NULL);
        INSERT INTO keywords (id, keyword) VALUES (1000, 'both'), (1001, 'meh only'), (1002, 'unlinked'),
            (1003, 'bad only'), (1004, 'bad and meh'), (1005, 'dangling');
        INSERT INTO category_keywords VALUES (100, 1000), (101, 1000), (102, 1001), (101, 1003), (101, 1004),
            (102, 1004), (999, 1005);
    )");
    upgrade(db);
    EXPECT_EQ(dump(db, "SELECT id, is_productive FROM keywords WHERE id BETWEEN 1000 AND 1005 ORDER BY id"),
              "1000|1\n1001|NULL\n1002|NULL\n1003|0\n1004|0\n1005|NULL\n");
    EXPECT_EQ(count(db, "SELECT count(*) FROM pragma_table_info('categories')"), 2);
}

TEST(MigrationFive, TurnsCategoryOneIntoFocusKeepingItsRows) {
    Connection db = at_version(4);
    EXPECT_EQ(dump(db, "SELECT name FROM categories WHERE id = 1"), "Idle\n");
    db.execute(
        "INSERT INTO daily_category_reports (category_id, seconds, date_created) VALUES (1, 60, "
        "'2024-01-02')");
    upgrade(db);
    EXPECT_EQ(dump(db,
                   "SELECT c.name, r.seconds FROM daily_category_reports r JOIN categories c ON c.id = "
                   "r.category_id"),
              "Focus|60\n");
}

TEST(MigrationFifteen, RemovesSpansWithoutAnApplicationAndTheirRows) {
    Connection db = at_version(14);
    db.execute_batch(R"(
        INSERT INTO triggers (id, executable_name, date_from, date_to) VALUES
            (1, NULL, 'a', 'b'), (2, '', 'a', 'b'), (3, ' ', 'a', 'b'), (4, 'App', 'a', 'b');
        INSERT INTO trigger_keywords (keyword_id, trigger_id) VALUES (11, 1), (11, 2), (11, 3), (12, 4);
        INSERT INTO focused_triggers (trigger_id) VALUES (1), (2), (3), (4);
    )");
    upgrade(db);
    EXPECT_EQ(dump(db, "SELECT id FROM triggers ORDER BY id"), "3\n4\n");
    EXPECT_EQ(dump(db, "SELECT trigger_id FROM trigger_keywords ORDER BY trigger_id"), "3\n4\n");
    EXPECT_EQ(dump(db, "SELECT trigger_id FROM focused_triggers ORDER BY trigger_id"), "3\n4\n");
    EXPECT_EQ(dump(db, "SELECT trigger_id FROM uncategorized_triggers"), "");
}

TEST(MigrationNineteen, ListsExactlyTheSpansWithoutKeywords) {
    Connection db = at_version(18);
    db.execute_batch(R"(
        INSERT INTO triggers (id, executable_name, date_from, date_to) VALUES
            (1, 'A', 'a', 'b'), (2, 'B', 'a', 'b'), (3, 'C', 'a', 'b'), (4, 'D', 'a', 'b');
        INSERT INTO trigger_keywords (keyword_id, trigger_id) VALUES (11, 2), (12, 2), (13, 4), (14, NULL);
    )");
    upgrade(db);
    EXPECT_EQ(dump(db, "SELECT trigger_id FROM uncategorized_triggers ORDER BY trigger_id"), "1\n3\n");
}

TEST(MigrationNineteen, FailsWhenTheTableExistsAlready) {
    Connection db = at_version(18);
    db.execute("CREATE TABLE uncategorized_triggers (x)");
    const std::string snapshot = contents(db);
    EXPECT_THROW(upgrade(db), MigrationError);
    EXPECT_EQ(contents(db), snapshot);
}

TEST(MigrationThirteen, DiscardsDataCollectionRows) {
    Connection db = at_version(12);
    db.execute("INSERT INTO data_collection (last_row_id, rows_sent) VALUES (10, 10), (20, 10)");
    upgrade(db);
    EXPECT_EQ(count(db, "SELECT count(*) FROM data_collection"), 0);
    db.execute("INSERT INTO data_collection (last_row_id, rows_sent) VALUES (30, 5)");
    EXPECT_EQ(db.last_insert_rowid(), 1);
}

TEST(MigrationTen, CategoryIdsAreNeverHandedOutTwice) {
    Connection db = at_version(9);
    db.execute("INSERT INTO categories (id, name) VALUES (40, 'Mine')");
    upgrade(db);
    EXPECT_EQ(count(db, "SELECT seq FROM sqlite_sequence WHERE name = 'categories'"), 41);  // "Code" drew 41
    db.execute("INSERT INTO categories (name) VALUES ('Next')");
    EXPECT_EQ(db.last_insert_rowid(), 42);
    db.execute("DELETE FROM categories WHERE id = 42");
    db.execute("INSERT INTO categories (name) VALUES ('Again')");
    EXPECT_EQ(db.last_insert_rowid(), 43);
}

TEST(MigrationTen, FailsOnDuplicateNamesLeftAtVersionNine) {
    Connection db = at_version(9);
    db.execute("INSERT INTO categories (name) VALUES ('Code')");
    EXPECT_THROW(upgrade(db), MigrationError);
    EXPECT_EQ(count(db, "PRAGMA user_version"), 9);
}

TEST(RemovalSteps, DeleteEveryRowThatReferredToTheRemovedKeywords) {
    Connection db = at_version(10);
    // Keyword 2 is "Chrome" (Browsing, id 2), 66 "Atom" and 67 "Code" (category Code, id 3).
    db.execute_batch(R"(
        INSERT INTO triggers (id, executable_name, date_from, date_to) VALUES (1, 'Chrome', 'a', 'b'), (2, 'Atom', 'a', 'b');
        INSERT INTO keywords (id, keyword) VALUES (500, 'my browser');
        INSERT INTO category_keywords VALUES (2, 500);
        INSERT INTO trigger_keywords (keyword_id, trigger_id) VALUES (2, 1), (66, 1), (67, 2), (66, 2);
        INSERT INTO daily_keyword_reports (keyword_id, seconds, date_created) VALUES (2, 5, 'd'), (67, 5, 'd'), (66, 5, 'd');
        INSERT INTO daily_category_reports (category_id, seconds, date_created) VALUES (2, 5, 'd'), (3, 5, 'd');
    )");
    upgrade(db);
    EXPECT_EQ(count(db, "SELECT count(*) FROM triggers"), 2);
    EXPECT_EQ(count(db, "SELECT count(*) FROM keywords WHERE id IN (2, 67, 500)"), 0);
    EXPECT_EQ(dump(db, "SELECT keyword_id, trigger_id FROM trigger_keywords ORDER BY trigger_id"),
              "66|1\n66|2\n");
    EXPECT_EQ(dump(db, "SELECT keyword_id FROM daily_keyword_reports"), "66\n");
    EXPECT_EQ(dump(db, "SELECT category_id FROM daily_category_reports"), "3\n");
    EXPECT_EQ(count(db, "SELECT count(*) FROM categories WHERE id = 2"), 0);
    EXPECT_FALSE(db.prepare("PRAGMA foreign_key_check").step());
}

TEST(SeedSteps, KeepTheUsersRowsAndCompareTextsExactly) {
    Connection db = at_version(11);
    db.execute_batch(R"(
        INSERT INTO keywords (id, keyword, check_in_title, check_in_url, check_in_executable_name, is_productive)
            VALUES (400, 'Python', 0, 0, 1, 0), (401, 'sql', 1, 1, 1, 1);
        INSERT INTO keywords (id, keyword) VALUES (402, 'code');
    )");
    upgrade(db);
    // The user's "Python" keeps its id, flags and productivity; "sql" and "code" are other words.
    EXPECT_EQ(
        dump(db,
             "SELECT keyword, id > 402, check_in_title, check_in_url, check_in_executable_name, "
             "is_productive FROM keywords WHERE keyword IN ('Python', 'sql', 'SQL', 'code') ORDER BY id"),
        "Python|0|0|0|1|0\nsql|0|1|1|1|1\ncode|0|1|1|1|NULL\nSQL|1|1|1|1|NULL\n");
    EXPECT_EQ(dump(db,
                   "SELECT k.keyword FROM category_keywords ck JOIN keywords k ON k.id = ck.keyword_id "
                   "WHERE k.keyword IN ('Python', 'sql', 'SQL', 'code') ORDER BY k.id"),
              "Python\nSQL\n");
}

TEST(SeedSteps, MissingCodeCategoryIsCreatedAgainWithOnlySql) {
    Connection db = at_version(5);
    db.execute("DELETE FROM category_keywords WHERE category_id = 3");
    db.execute("DELETE FROM categories WHERE id = 3");
    upgrade(db);
    EXPECT_EQ(dump(db, "SELECT id FROM categories WHERE name = 'Code'"), "24\n");
    EXPECT_EQ(dump(db,
                   "SELECT k.keyword FROM category_keywords ck JOIN keywords k ON k.id = ck.keyword_id "
                   "WHERE ck.category_id = 24"),
              "SQL\n");
    EXPECT_EQ(count(db, "SELECT count(*) FROM keywords WHERE keyword IN ('Docs', 'Python')"), 2);
}

TEST(MigrationTwenty, RestoresTheReservedNames) {
    Connection db = at_version(19);
    db.execute("UPDATE categories SET name = 'Nothing' WHERE id = 0");
    db.execute("UPDATE categories SET name = 'Deep work' WHERE id = 1");
    upgrade(db);
    EXPECT_EQ(dump(db, "SELECT id, name FROM categories WHERE id < 2 ORDER BY id"),
              "0|Uncategorized\n1|Focus\n");
}

TEST(MigrationTwenty, FailsWhenIdOneHasAnotherNameAndAnotherCategoryHoldsFocus) {
    // The conflict on id 1 is met first; renaming it to "Focus" then clashes with the other row.
    Connection db = at_version(19);
    db.execute("UPDATE categories SET name = 'Deep work' WHERE id = 1");
    db.execute("INSERT INTO categories (name) VALUES ('Focus')");
    EXPECT_THROW(upgrade(db), MigrationError);
    EXPECT_EQ(count(db, "PRAGMA user_version"), 19);
}

TEST(MigrationTwenty, AReservedNameHeldByAnotherIdIsLeftWhereItIs) {
    // The upsert names no conflict target, so a clash on the name alone updates the row that
    // holds it (to the same name) instead of failing the upgrade at every start.
    struct Case {
        const char* arrange;
        const char* reserved;
    };
    for (const Case& c : {Case{"DELETE FROM categories WHERE id = 1; "
                               "INSERT INTO categories (id, name) VALUES (40, 'Focus')",
                               "0|Uncategorized\n40|Focus\n"},
                          Case{"DELETE FROM categories WHERE id = 0; "
                               "INSERT INTO categories (id, name) VALUES (41, 'Uncategorized')",
                               "1|Focus\n41|Uncategorized\n"}}) {
        Connection db = at_version(19);
        db.execute_batch(c.arrange);
        ASSERT_NO_THROW(upgrade(db)) << c.arrange;
        EXPECT_EQ(count(db, "PRAGMA user_version"), 21) << c.arrange;
        EXPECT_EQ(dump(db, "SELECT id, name FROM categories WHERE name IN ('Uncategorized', 'Focus') ORDER BY id"),
                  c.reserved)
            << c.arrange;
    }
}

TEST(MigrationTwenty, PutsMissingReservedRowsBack) {
    Connection db = at_version(19);
    db.execute("DELETE FROM categories WHERE id IN (0, 1)");
    upgrade(db);
    EXPECT_EQ(dump(db, "SELECT id, name FROM categories WHERE id < 2 ORDER BY id"),
              "0|Uncategorized\n1|Focus\n");
}

}  // namespace
