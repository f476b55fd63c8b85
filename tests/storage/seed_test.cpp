// The rows and schema of a database that has had every migration.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/test_db.hpp"

using orrely::storage::Connection;

namespace {

class FreshDatabase : public ::testing::Test {
protected:
    Connection db = orrely::fresh_test_database();
    std::int64_t count(const std::string& sql) { return db.query_i64(sql); }
};

TEST_F(FreshDatabase, HoldsTheSeedCounts) {
    struct Case {
        const char* what;
        const char* sql;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"schema version", "PRAGMA user_version", 21},
        {"categories", "SELECT count(*) FROM categories", 23},
        {"keywords", "SELECT count(*) FROM keywords", 298},
        {"links", "SELECT count(*) FROM category_keywords", 300},
        {"title flags", "SELECT count(*) FROM keywords WHERE check_in_title", 79},
        {"url flags", "SELECT count(*) FROM keywords WHERE check_in_url", 215},
        {"application flags", "SELECT count(*) FROM keywords WHERE check_in_executable_name", 89},
        {"productive", "SELECT count(*) FROM keywords WHERE is_productive = 1", 145},
        {"unproductive", "SELECT count(*) FROM keywords WHERE is_productive = 0", 18},
        {"neutral", "SELECT count(*) FROM keywords WHERE is_productive IS NULL", 135},
        {"disabled", "SELECT count(*) FROM keywords WHERE is_disabled <> 0", 0},
        {"submitted", "SELECT count(*) FROM keywords WHERE submitted <> 0", 0},
        {"lowest keyword id", "SELECT min(id) FROM keywords", 11},
        {"highest keyword id", "SELECT max(id) FROM keywords", 309},
        {"removed keyword id 67", "SELECT count(*) FROM keywords WHERE id = 67", 0},
        {"category sequence", "SELECT seq FROM sqlite_sequence WHERE name = 'categories'", 24},
        {"sequence rows", "SELECT count(*) FROM sqlite_sequence", 1},
        {"indexes", "SELECT count(*) FROM sqlite_master WHERE type = 'index'", 7},
        {"explicit indexes", "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL",
         0},
        {"views and triggers", "SELECT count(*) FROM sqlite_master WHERE type IN ('view', 'trigger')", 0},
        {"tables", "SELECT count(*) FROM sqlite_master WHERE type = 'table'", 12},
        {"links to missing rows",
         "SELECT count(*) FROM category_keywords ck WHERE ck.category_id NOT IN (SELECT id FROM categories) "
         "OR ck.keyword_id NOT IN (SELECT id FROM keywords)",
         0},
        {"activity rows",
         "SELECT (SELECT count(*) FROM triggers) + (SELECT count(*) FROM panics) + "
         "(SELECT count(*) FROM data_collection) + (SELECT count(*) FROM daily_category_reports)",
         0},
    };
    for (const auto& c : cases) EXPECT_EQ(count(c.sql), c.expected) << c.what;
    EXPECT_FALSE(db.prepare("PRAGMA foreign_key_check").step());
    EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
}

TEST_F(FreshDatabase, IdsRunFrom11To66And68To309) {
    auto st = db.prepare("SELECT id FROM keywords ORDER BY id");
    std::int64_t expected = 11;
    while (st.step()) {
        if (expected == 67) ++expected;
        ASSERT_EQ(st.get_i64(0), expected);
        ++expected;
    }
    EXPECT_EQ(expected, 310);
}

TEST_F(FreshDatabase, CategoriesHaveTheirIdsAndKeywordCounts) {
    struct Row {
        std::int64_t id;
        const char* name;
        std::int64_t keywords;
        std::int64_t hosts;  // URL-only keywords with a dot: the web host names
        const char* productivity;
    };
    const Row rows[] = {
        {0, "Uncategorized", 0, 0, ""},  {1, "Focus", 0, 0, ""},
        {3, "Code", 87, 54, "mixed"},    {4, "Customer", 1, 0, "N"},
        {5, "Design", 19, 6, "P"},       {6, "Documenting", 20, 10, "P"},
        {7, "Email", 11, 7, "P"},        {8, "Entertainment", 18, 16, "U"},
        {9, "Music", 4, 1, "N"},         {10, "Events", 1, 1, "N"},
        {11, "Finance", 1, 1, "N"},      {12, "Marketing", 12, 12, "P"},
        {13, "Messaging", 13, 4, "N"},   {14, "News", 15, 15, "N"},
        {15, "Personal", 61, 49, "N"},   {16, "Product", 5, 5, "N"},
        {17, "Productivity", 1, 1, "P"}, {18, "Reading", 5, 4, "P"},
        {19, "Sales", 1, 1, "P"},        {20, "Scheduling", 2, 2, "N"},
        {21, "Search", 2, 2, "N"},       {22, "Utility", 16, 5, "N"},
        {23, "Writing", 5, 1, "N"},
    };
    for (const auto& r : rows) {
        auto st = db.prepare(
            "SELECT c.name, count(k.id), "
            "  coalesce(sum(k.check_in_url AND NOT k.check_in_title AND NOT k.check_in_executable_name "
            "               AND k.keyword GLOB '*.*'), 0), "
            "  coalesce(sum(k.is_productive = 1), 0), coalesce(sum(k.is_productive = 0), 0), "
            "  coalesce(sum(k.is_productive IS NULL), 0) "
            "FROM categories c LEFT JOIN category_keywords ck ON ck.category_id = c.id "
            "LEFT JOIN keywords k ON k.id = ck.keyword_id WHERE c.id = ?1 GROUP BY c.id");
        st.bind(1, r.id);
        ASSERT_TRUE(st.step()) << r.id;
        EXPECT_EQ(st.get_text(0), r.name);
        EXPECT_EQ(st.get_i64(1), r.keywords) << r.name;
        EXPECT_EQ(st.get_i64(2), r.hosts) << r.name;
        const std::string p = r.productivity;
        const auto productive = st.get_i64(3), unproductive = st.get_i64(4), neutral = st.get_i64(5);
        if (p == "P") {
            EXPECT_EQ(productive, r.keywords) << r.name;
        } else if (p == "U") {
            EXPECT_EQ(unproductive, r.keywords) << r.name;
        } else if (p == "N") {
            EXPECT_EQ(neutral, r.keywords) << r.name;
        }
        if (p == "mixed") {
            EXPECT_EQ(productive, 76);
            EXPECT_EQ(neutral, 11);
        }
    }
}

TEST_F(FreshDatabase, WebHostNamesAreBareUrlOnlyHosts) {
    auto st = db.prepare(
        "SELECT k.keyword, k.is_productive IS c_prod FROM keywords k "
        "JOIN (SELECT ck.keyword_id, max(c.id) AS cid FROM category_keywords ck JOIN categories c "
        "      ON c.id = ck.category_id GROUP BY ck.keyword_id) l ON l.keyword_id = k.id "
        "JOIN (SELECT id, CASE WHEN name IN "
        "('Code','Design','Documenting','Email','Marketing','Productivity',"
        "      'Reading','Sales') THEN 1 WHEN name = 'Entertainment' THEN 0 END AS c_prod FROM categories) p "
        "  ON p.id = l.cid "
        "WHERE k.check_in_url AND NOT k.check_in_title AND NOT k.check_in_executable_name "
        "  AND k.keyword GLOB '*.*'");
    int hosts = 0;
    while (st.step()) {
        ++hosts;
        const std::string host = st.get_text(0);
        EXPECT_EQ(host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-"), std::string::npos)
            << host;
        EXPECT_NE(host.front(), '.');
        EXPECT_NE(host.back(), '.');
        EXPECT_EQ(st.get_i64(1), 1) << host << " should have its category's productivity";
    }
    EXPECT_EQ(hosts, 197);
}

TEST_F(FreshDatabase, NamedKeywordsKeepTheirFlagsAndCategories) {
    struct Case {
        const char* keyword;
        const char* flags;  // title, url, application
        const char* productive;
        std::set<std::string> categories;
    };
    const Case cases[] = {
        {"Spotify", "011", "null", {"Music", "Personal"}},
        {"Music", "001", "null", {"Music", "Personal"}},
        {"Tidal", "011", "null", {"Music"}},
        {"Notion", "111", "1", {"Documenting"}},
        {"Octarine", "001", "1", {"Documenting"}},
        {"Docs", "010", "1", {"Code"}},
        {"Support", "100", "null", {"Customer"}},
        {"localhost", "101", "1", {"Code"}},
        {"Python", "111", "null", {"Code"}},
        {"SQL", "111", "null", {"Code"}},
        {"HTMX", "110", "null", {"Code"}},
        {"Anime", "110", "0", {"Entertainment"}},
        {"VLC", "101", "0", {"Entertainment"}},
        {"Adobe", "011", "1", {"Design"}},
        {"Creative", "001", "1", {"Design"}},
        {"Corel Painter", "001", "1", {"Design"}},
        {"Finder", "001", "null", {"Utility"}},
        {"Kindle", "101", "1", {"Reading"}},
        {"Visual Studio Code", "001", "1", {"Code"}},
    };
    for (const auto& c : cases) {
        auto st = db.prepare(
            "SELECT check_in_title || check_in_url || check_in_executable_name, "
            "coalesce(CAST(is_productive AS TEXT), 'null'), id FROM keywords WHERE keyword = ?1");
        st.bind(1, c.keyword);
        ASSERT_TRUE(st.step()) << c.keyword;
        EXPECT_EQ(st.get_text(0), c.flags) << c.keyword;
        EXPECT_EQ(st.get_text(1), c.productive) << c.keyword;
        auto cats = db.prepare(
            "SELECT c.name FROM category_keywords ck JOIN categories c ON c.id = ck.category_id "
            "WHERE ck.keyword_id = ?1");
        cats.bind(1, st.get_i64(2));
        std::set<std::string> names;
        while (cats.step()) names.insert(cats.get_text(0));
        EXPECT_EQ(names, c.categories) << c.keyword;
    }
    for (const char* gone : {"Code", "Chrome", "Safari", "Tor", "Idle"}) {
        auto st = db.prepare("SELECT count(*) FROM keywords WHERE keyword = ?1");
        st.bind(1, gone).step();
        EXPECT_EQ(st.get_i64(0), 0) << gone;
    }
    EXPECT_EQ(count("SELECT count(*) FROM categories WHERE name IN ('Browsing', 'Idle')"), 0);
}

TEST_F(FreshDatabase, NextIdsAreCategory25AndKeyword310) {
    db.execute("INSERT INTO categories (name) VALUES ('Mine')");
    EXPECT_EQ(db.last_insert_rowid(), 25);
    db.execute("INSERT INTO keywords (keyword) VALUES ('mine')");
    EXPECT_EQ(db.last_insert_rowid(), 310);
}

}  // namespace
