// Loading the migration list from an embedded directory tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/migrations.hpp"
#include "common/utf8.hpp"

using orrely::storage::EmbeddedEntry;
using orrely::storage::load_migrations;
using orrely::storage::load_migrations_from;
using orrely::storage::MigrationError;

namespace {

EmbeddedEntry file(std::string path, std::string bytes) {
    return EmbeddedEntry{false, std::move(path), std::move(bytes), {}};
}

// A migration directory holding up.sql with a marker script.
EmbeddedEntry dir(const std::string& name, std::vector<EmbeddedEntry> files = {}) {
    if (files.empty()) files.push_back(file(name + "/up.sql", "-- " + name + "\n"));
    return EmbeddedEntry{true, name, {}, std::move(files)};
}

EmbeddedEntry root(std::vector<EmbeddedEntry> children) {
    return EmbeddedEntry{true, "", {}, std::move(children)};
}

std::string load_error(const EmbeddedEntry& tree) {
    try {
        load_migrations_from(tree);
    } catch (const MigrationError& e) {
        return e.what();
    }
    return "(loaded)";
}

TEST(MigrationLoader, OrdersByIdAndSkipsFilesAtTheRoot) {
    auto list = load_migrations_from(root({
        file(".DS_Store", std::string(12292, '\0')),
        dir("2-second"),
        dir("1-first", {file("1-first/notes.txt", "x"), file("1-first/down.sql", "DROP TABLE t;"),
                        file("1-first/up.sql", "CREATE TABLE t (x);"),
                        EmbeddedEntry{true, "1-first/nested", {}, {file("1-first/nested/up.sql", "bad")}}}),
        dir("+3-plus-sign"),
    }));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, 1u);
    EXPECT_EQ(list[0].name, "1-first");
    EXPECT_EQ(list[0].up, "CREATE TABLE t (x);");
    EXPECT_EQ(list[0].down, "DROP TABLE t;");
    EXPECT_EQ(list[1].name, "2-second");
    EXPECT_EQ(list[1].down, "");
    EXPECT_EQ(list[2].id, 3u);
    EXPECT_EQ(list[2].name, "+3-plus-sign");
}

TEST(MigrationLoader, ReportsEveryBrokenRule) {
    struct Case {
        const char* what;
        EmbeddedEntry tree;
        std::string message;
    };
    const std::string bad_utf8 = "SELECT '\xC3\x28';";
    const Case cases[] = {
        {"gap", root({dir("1-a"), dir("2-b"), dir("4-d")}), "Migration ids must be consecutive numbers"},
        {"id past the count", root({dir("1-a"), dir("5-e")}), "Migration ids must be consecutive numbers"},
        {"duplicate id", root({dir("1-a"), dir("3-c"), dir("3-again")}),
         "Multiple migrations detected for migration id: 3"},
        {"id zero", root({dir("0-zero")}), "0-zero has an incorrect migration id: migration id cannot be 0"},
        {"no hyphen", root({dir("1-a"), dir("init")}), "Could not extract migration id from file name init"},
        {"missing up.sql", root({dir("1-init", {file("1-init/down.sql", "")})}),
         "Missing upward migration file for migration 1-init"},
        {"up.sql in a subdirectory only",
         root({dir("1-init", {EmbeddedEntry{true, "1-init/sub", {}, {file("1-init/sub/up.sql", "")}}})}),
         "Missing upward migration file for migration 1-init"},
        {"up.sql not UTF-8", root({dir("1-init", {file("1-init/up.sql", bad_utf8)})}),
         "Could not load contents from 1-init/up.sql"},
        {"down.sql not UTF-8",
         root({dir("1-init", {file("1-init/up.sql", "SELECT 1;"), file("1-init/down.sql", "\xFF")})}),
         "Could not load contents from 1-init/down.sql"},
        {"name not UTF-8", root({dir("1-\xFF")}), "Could not extract file name from \"1-\xFF\""},
        {"no directories", root({file(".DS_Store", "x"), file("README", "y")}),
         "Directory does not contain any migration files"},
        {"empty root", root({}), "Directory does not contain any migration files"},
    };
    for (const auto& c : cases) EXPECT_EQ(load_error(c.tree), c.message) << c.what;
}

TEST(MigrationLoader, IdThatIsNoNumberNamesTheDirectoryAndReason) {
    for (const char* name : {"x1-bad", "-nothing", "1x-bad", "99999999999-big", "+-sign", "-1-negative"}) {
        const std::string message = load_error(root({dir(name)}));
        EXPECT_NE(message.find(name), std::string::npos) << message;
        EXPECT_NE(message.find(": "), std::string::npos) << message;
    }
}

TEST(MigrationLoader, RejectsMalformedUtf8) {
    using orrely::is_valid_utf8;
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    for (const char* bad :
         {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(EmbeddedMigrations, AreTheTwentyOneScripts) {
    auto list = load_migrations();
    ASSERT_EQ(list.size(), 21u);
    const char* names[] = {"1-init",
                           "2-add_categories_and_keywords",
                           "3-modify_documenting_category_and_keywords",
                           "4-make_category_and_keyword_foreign_keys_cascade",
                           "5-create_focus_triggers_table",
                           "6-add_docs_keyword",
                           "7-add_keywords",
                           "8-add_finder_keyword_to_utility",
                           "9-add_productivity_field_to_keywords",
                           "10-add_autoincrement_to_categories_primary_key_fix",
                           "11-remove-browsers",
                           "12-add_data_collection_table",
                           "13-fix_autoincrement_missing_from_data_collection",
                           nullptr,
                           "15-remove_empty_triggers",
                           "16-add_sql_keyword",
                           "17-add_submitted_column_to_keywords",
                           "18-add_panic_table",
                           "19-make-separate-table-for-uncategorized-triggers",
                           "20-add-uncategorized-and-focus-back",
                           "21-remove_code_keyword"};
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].id, i + 1);
        if (names[i]) {
            EXPECT_EQ(list[i].name, names[i]);
        }
        EXPECT_TRUE(list[i].down.empty());
        EXPECT_EQ(list[i].up.find("PRAGMA"), std::string::npos) << list[i].name;
        EXPECT_EQ(list[i].up.find("BEGIN"), std::string::npos) << list[i].name;
        EXPECT_EQ(list[i].up.find("COMMIT"), std::string::npos) << list[i].name;
    }
    EXPECT_EQ(list[13].name.rfind("14-", 0), 0u);
    // The first script opens with three comment lines.
    const std::string& init = list[0].up;
    std::size_t pos = 0;
    for (int line = 0; line < 3; ++line) {
        EXPECT_EQ(init.compare(pos, 3, "-- "), 0) << "line " << line;
        pos = init.find('\n', pos) + 1;
    }
    EXPECT_NE(init.compare(pos, 2, "--"), 0);
}

}  // namespace
