#include <gtest/gtest.h>

#include "commands/args.hpp"
#include "commands/rows.hpp"
#include "support/test_db.hpp"

namespace orrely::commands {
namespace {

Instant at(const std::string& text) {
    return *parse_rfc3339(text);
}

TEST(RowJson, KeysInOrderNullsPresentAndCompact) {
    KeywordRow k{7, "docs", true, false, true, std::nullopt, false};
    EXPECT_EQ(
        to_json(k).dump(),
        R"({"id":7,"keyword":"docs","checkInTitle":true,"checkInUrl":false,"checkInExecutableName":true,)"
        R"("isProductive":null,"isDisabled":false})");

    Trigger t;
    t.id = 3;
    t.executable_name = "Firefox ESR";
    t.date_from = at("2026-12-14T08:15:02Z");
    t.date_to = at("2026-12-14T08:15:02.25Z");
    EXPECT_EQ(to_json(t).dump(),
              R"({"id":3,"title":null,"url":null,"bundleIdentifier":null,"executableName":"Firefox ESR",)"
              R"("keywords":[],"dateFrom":"2026-12-14T08:15:02Z","dateTo":"2026-12-14T08:15:02.250Z"})");

    EXPECT_EQ(to_json(DailyCategoryRow{std::nullopt, std::nullopt, 5}).dump(),
              R"({"id":null,"name":null,"seconds":5})");
    EXPECT_EQ(to_json(DailyKeywordReportRow{1, "a", false, 9}).dump(),
              R"({"id":1,"keyword":"a","isProductive":false,"seconds":9})");
    TimelineTrigger b{at("2026-12-14T08:00:00Z"), at("2026-12-14T08:02:00Z"), 120, true, false};
    EXPECT_EQ(to_json(b).dump(),
              R"({"dateFrom":"2026-12-14T08:00:00Z","dateTo":"2026-12-14T08:02:00Z","seconds":120,)"
              R"("isProductive":true,"isFocused":false})");
    EXPECT_EQ(to_json(CategoryRow{0, "Ünïcode \"q\""}).dump(-1, ' ', false),
              "{\"id\":0,\"name\":\"Ünïcode \\\"q\\\"\"}");
}

struct StoredCase {
    std::string stored;
    std::string json;
};

TEST(RowJson, StoredTimesAreReadBackAsUtcWithTheirFraction) {
    const std::vector<StoredCase> cases = {
        {"2026-12-14 08:15:02+00:00", "2026-12-14T08:15:02Z"},
        {"2026-12-14 08:15:02.123456+00:00", "2026-12-14T08:15:02.123456Z"},
        {"2026-12-14 08:15:02.123456789+00:00", "2026-12-14T08:15:02.123456789Z"},
        {"2026-12-14 08:15:02.5+00:00", "2026-12-14T08:15:02.500Z"},
        {"2026-12-14 10:15:02+02:00", "2026-12-14T08:15:02Z"},
        {"2026-12-14T08:15:02+00:00", "2026-12-14T08:15:02Z"},
        {"2026-12-14 08:15:02", "2026-12-14T08:15:02Z"},
    };
    auto db = storage::Connection::open_in_memory();
    for (const auto& c : cases) {
        auto st = db.prepare("SELECT ?1");
        st.bind(1, c.stored);
        ASSERT_TRUE(st.step());
        EXPECT_EQ(date_json(read_instant(st, 0)), Json(c.json)) << c.stored;
    }
}

TEST(RowReaders, ColumnConversionsFollowTheStrictRules) {
    auto db = storage::Connection::open_in_memory();
    auto st = db.prepare("SELECT 5, 'k', 2, 0, 1, NULL, 0");
    ASSERT_TRUE(st.step());
    KeywordRow row = read_keyword_row_url_first(st);
    EXPECT_TRUE(row.check_in_url);  // 2 reads as true
    EXPECT_FALSE(row.check_in_title);
    EXPECT_EQ(row.is_productive, std::nullopt);

    auto bad = db.prepare("SELECT NULL AS id, 'x' AS name");
    ASSERT_TRUE(bad.step());
    try {
        read_category_row(bad);
        FAIL();
    } catch (const storage::DatabaseError& e) {
        EXPECT_STREQ(e.what(), "Invalid column type Null at index: 0, name: id");
    }

    // Text that is not UTF-8 is read with replacement characters instead of failing the row.
    auto utf = db.prepare("SELECT 1, CAST(X'61FF62' AS TEXT), CAST(X'63E282' AS TEXT)");
    ASSERT_TRUE(utf.step());
    EXPECT_EQ(read_category_row(utf).name, "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(read_text(utf, 2), "c\xEF\xBF\xBD");  // ends inside a sequence

    auto date = db.prepare("SELECT 'not a date'");
    ASSERT_TRUE(date.step());
    EXPECT_THROW(read_instant(date, 0), storage::DatabaseError);
}

struct DecodeCase {
    nlohmann::json input;
    std::string error;  // empty: decodes
};

TEST(RowDecoding, CategoryRowsFromObjectsAndArrays) {
    const std::vector<DecodeCase> cases = {
        {{{"id", 5}, {"name", "Work"}, {"other", 1}}, ""},
        {nlohmann::json::array({5, "Work"}), ""},
        {{{"name", "Work"}}, "missing field `id`"},
        {nlohmann::json::array({5}), "invalid length 1, expected struct CategoryRow with 2 elements"},
        {nlohmann::json::array({5, "Work", 1}), "invalid length 3, expected fewer elements in array"},
        {"Work", "invalid type: string \"Work\", expected struct CategoryRow"},
        {{{"id", "5"}, {"name", "Work"}}, "invalid type: string \"5\", expected i64"},
        // Array values are taken in field order: a bad value is reported before a missing one.
        {nlohmann::json::array({"Work"}), "invalid type: string \"Work\", expected i64"},
        {nlohmann::json::array(), "invalid length 0, expected struct CategoryRow with 2 elements"},
    };
    for (const auto& c : cases) {
        try {
            CategoryRow row = decode_category_row(c.input);
            EXPECT_EQ(c.error, "") << c.input.dump();
            EXPECT_EQ(row, (CategoryRow{5, "Work"}));
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.what(), c.error) << c.input.dump();
        }
    }
}

TEST(RowDecoding, KeywordRowsRequireEveryKeyButIsProductive) {
    nlohmann::json full = {{"id", 1},
                           {"keyword", "k"},
                           {"checkInTitle", true},
                           {"checkInUrl", false},
                           {"checkInExecutableName", true},
                           {"isDisabled", false}};
    EXPECT_EQ(decode_keyword_row(full).is_productive, std::nullopt);
    full["isProductive"] = nullptr;
    EXPECT_EQ(decode_keyword_row(full).is_productive, std::nullopt);
    full["isProductive"] = false;
    EXPECT_EQ(decode_keyword_row(full).is_productive, std::optional<bool>(false));

    nlohmann::json missing = full;
    missing.erase("checkInUrl");
    try {
        decode_keyword_row(missing);
        FAIL();
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "missing field `checkInUrl`");
    }

    KeywordRow from_array =
        decode_keyword_row(nlohmann::json::array({1, "k", true, false, true, nullptr, false}));
    EXPECT_EQ(from_array, (KeywordRow{1, "k", true, false, true, std::nullopt, false}));
    try {
        decode_keyword_row(nlohmann::json::array({1, "k"}));
        FAIL();
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "invalid length 2, expected struct KeywordRow with 7 elements");
    }
    try {
        decode_keyword_row(nlohmann::json::array({1, "k", true, "no"}));
        FAIL();
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "invalid type: string \"no\", expected a boolean");
    }
}

TEST(ArgumentDecoding, DateTimesWithAnyOffsetBecomeUtc) {
    nlohmann::json args = {{"from", "2026-12-14T10:00:00+02:00"}, {"to", "2026-12-14T08:00:00.250Z"}};
    Args a("select_timeline_triggers", args);
    EXPECT_EQ(a.date_time("from"), at("2026-12-14T08:00:00Z"));
    EXPECT_EQ(a.date_time("to"), at("2026-12-14T08:00:00.25Z"));
}

}  // namespace
}  // namespace orrely::commands
