// The latest schema as the running system uses it, with foreign-key enforcement on.
#include <gtest/gtest.h>

#include <string>

#include "support/test_db.hpp"

using orrely::storage::Connection;
using orrely::storage::DatabaseError;

namespace {

class Schema : public ::testing::Test {
protected:
    void SetUp() override {
        db.execute_batch(R"(
            INSERT INTO triggers (id, executable_name, date_from, date_to) VALUES
                (1, 'Atom', '2024-01-02 10:00:00+00:00', '2024-01-02 10:01:00+00:00'),
                (2, 'Nothing', '2024-01-02 10:01:00+00:00', '2024-01-02 10:02:00+00:00');
            INSERT INTO trigger_keywords (keyword_id, trigger_id) VALUES (66, 1);
            INSERT INTO focused_triggers (trigger_id) VALUES (1);
            INSERT INTO uncategorized_triggers (trigger_id) VALUES (2);
            INSERT INTO daily_keyword_reports (keyword_id, seconds, date_created) VALUES (66, 60, '2024-01-02');
            INSERT INTO daily_category_reports (category_id, seconds, date_created) VALUES (3, 60, '2024-01-02');
        )");
    }
    std::int64_t count(const std::string& sql) { return db.query_i64(sql); }

    Connection db = orrely::fresh_test_database();
};

TEST_F(Schema, DeletingAKeywordCascadesToItsRows) {
    db.execute("DELETE FROM keywords WHERE id = 66");
    EXPECT_EQ(count("SELECT count(*) FROM category_keywords WHERE keyword_id = 66"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM trigger_keywords"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM daily_keyword_reports"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM triggers"), 2);
}

TEST_F(Schema, DeletingACategoryKeepsItsKeywords) {
    db.execute("DELETE FROM categories WHERE id = 3");
    EXPECT_EQ(count("SELECT count(*) FROM category_keywords WHERE category_id = 3"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM daily_category_reports"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM keywords WHERE id = 66"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM daily_keyword_reports"), 1);
}

TEST_F(Schema, DeletingATriggerCascadesToItsSideRows) {
    db.execute("DELETE FROM triggers");
    for (const char* table : {"trigger_keywords", "focused_triggers", "uncategorized_triggers"})
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
    EXPECT_EQ(count("SELECT count(*) FROM daily_keyword_reports"), 1);
}

TEST_F(Schema, ChangingAReferencedIdIsRefused) {
    EXPECT_THROW(db.execute("UPDATE categories SET id = 99 WHERE id = 3"), DatabaseError);
    EXPECT_THROW(db.execute("UPDATE keywords SET id = 999 WHERE id = 66"), DatabaseError);
    EXPECT_EQ(count("SELECT count(*) FROM categories WHERE id = 3"), 1);
}

TEST_F(Schema, KeysAndUpsertsBehaveAsTheWritersExpect) {
    db.execute("INSERT OR IGNORE INTO focused_triggers (trigger_id) VALUES (1)");
    EXPECT_EQ(count("SELECT count(*) FROM focused_triggers"), 1);
    EXPECT_THROW(db.execute("INSERT INTO uncategorized_triggers (trigger_id) VALUES (2)"), DatabaseError);
    const char* upsert =
        "INSERT INTO daily_keyword_reports (keyword_id, seconds, date_created) VALUES (66, ?1, ?2) "
        "ON CONFLICT (keyword_id, date_created) DO UPDATE SET seconds = seconds + excluded.seconds";
    db.prepare(upsert).bind(1, 30).bind(2, "2024-01-02").run();
    db.prepare(upsert).bind(1, 10).bind(2, "2024-01-03").run();
    EXPECT_EQ(count("SELECT seconds FROM daily_keyword_reports WHERE date_created = '2024-01-02'"), 90);
    EXPECT_EQ(count("SELECT seconds FROM daily_keyword_reports WHERE date_created = '2024-01-03'"), 10);
}

TEST_F(Schema, NamesDifferingOnlyInCaseAreDistinct) {
    db.execute("INSERT INTO keywords (keyword) VALUES ('atom')");
    db.execute("INSERT INTO categories (name) VALUES ('code')");
    EXPECT_THROW(db.execute("INSERT INTO keywords (keyword) VALUES ('Atom')"), DatabaseError);
    EXPECT_THROW(db.execute("INSERT INTO categories (name) VALUES ('Code')"), DatabaseError);
}

TEST_F(Schema, DefaultsFillNewRows) {
    db.execute("INSERT INTO keywords (keyword) VALUES ('new')");
    EXPECT_EQ(count("SELECT check_in_title AND check_in_url AND check_in_executable_name AND NOT is_disabled "
                    "AND is_productive IS NULL AND submitted = 0 FROM keywords WHERE keyword = 'new'"),
              1);
    db.execute("INSERT INTO panics (text, version) VALUES ('t', 'v')");
    EXPECT_EQ(
        count("SELECT timestamp GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:*' FROM panics"),
        1);
}

}  // namespace
