#include "command_fixture.hpp"
#include "common/guarded.hpp"

namespace orrely::test {
namespace {

class WriteCommandsTest : public CommandTest {
  protected:
    void SetUp() override { clear_vocabulary(); }
    bool indexed(const std::string& keyword) {
        auto index = state_->keyword_index.read();
        return index->count(keyword) > 0;
    }
    std::vector<std::int64_t> index_categories(const std::string& keyword) {
        auto index = state_->keyword_index.read();
        std::vector<std::int64_t> out;
        auto it = index->find(keyword);
        if (it != index->end())
            for (const auto& c : it->second.categories) out.push_back(c.id);
        return out;
    }
    nlohmann::json keyword_args(std::int64_t category, const std::string& text) {
        return {{"categoryId", category}, {"keyword", text},     {"submitted", true},
                {"checkInTitle", true},   {"checkInUrl", false}, {"checkInExecutableName", true}};
    }
};

TEST_F(WriteCommandsTest, InsertCategoryRefusesAnExactDuplicateOnly) {
    std::int64_t id = ok("insert_category", {{"categoryName", "Work"}}).get<std::int64_t>();
    EXPECT_EQ(ok("select_category_by_id", {{"id", id}})["name"], "Work");
    EXPECT_EQ(err("insert_category", {{"categoryName", "Work"}}),
              "Execute returned results - did you mean to call query?");
    EXPECT_NE(ok("insert_category", {{"categoryName", "work"}}).get<std::int64_t>(), id);
    EXPECT_TRUE(ok("insert_category", {{"categoryName", ""}}).is_number_integer());
}

TEST_F(WriteCommandsTest, InsertCategoryKeywordCreatesOrReusesAndRebuildsTheMatcher) {
    std::int64_t work = add_category("Work"), play = add_category("Play");
    auto args = keyword_args(work, "Docs");
    std::int64_t id = ok("insert_category_keyword", args).get<std::int64_t>();
    EXPECT_TRUE(indexed("docs"));
    Json stored = ok("select_keyword_by_id", {{"keywordId", id}});
    EXPECT_EQ(stored["isProductive"], nullptr);
    EXPECT_EQ(stored["checkInUrl"], false);
    EXPECT_EQ(count("SELECT submitted FROM keywords WHERE id = " + std::to_string(id)), 1);

    // Same text again, other settings: same id, settings kept, link added once.
    auto again = keyword_args(play, "Docs");
    again["isProductive"] = true;
    again["checkInUrl"] = true;
    EXPECT_EQ(ok("insert_category_keyword", again), Json(id));
    EXPECT_EQ(ok("insert_category_keyword", again), Json(id));
    EXPECT_EQ(ok("select_keyword_by_id", {{"keywordId", id}}), stored);
    EXPECT_EQ(count("SELECT COUNT(*) FROM category_keywords WHERE keyword_id = " + std::to_string(id)), 2);
    EXPECT_EQ(index_categories("docs").size(), 2u);

    // Letter case makes a second keyword.
    EXPECT_NE(ok("insert_category_keyword", keyword_args(work, "docs")), Json(id));
}

TEST_F(WriteCommandsTest, AFailedLinkKeepsTheNewKeywordAndSkipsTheRebuild) {
    EXPECT_EQ(err("insert_category_keyword", keyword_args(424242, "orphan")),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords WHERE keyword = 'orphan'"), 1);
    EXPECT_FALSE(indexed("orphan"));
}

TEST_F(WriteCommandsTest, InsertByIdLinksOnce) {
    std::int64_t work = add_category("Work"), k = add_keyword("k");
    EXPECT_EQ(ok("insert_category_keyword_by_id", {{"categoryId", work}, {"keywordId", k}}), Json(nullptr));
    EXPECT_EQ(ok("insert_category_keyword_by_id", {{"categoryId", work}, {"keywordId", k}}), Json(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) FROM category_keywords"), 1);
    EXPECT_EQ(index_categories("k"), (std::vector<std::int64_t>{work}));
}

TEST_F(WriteCommandsTest, UpdateCategoriesIsAllOrNothing) {
    std::int64_t a = add_category("A"), b = add_category("B");
    EXPECT_EQ(ok("update_categories", {{"categories", nlohmann::json::array()}}), Json(nullptr));
    // Swapping names meets the other row's name first: the whole list is rolled back.
    std::string e =
        err("update_categories", {{"categories", {{{"id", a}, {"name", "B"}}, {{"id", b}, {"name", "A"}}}}});
    EXPECT_EQ(e, "UNIQUE constraint failed: categories.name");
    EXPECT_EQ(ok("select_category_by_id", {{"id", a}})["name"], "A");

    // A first row that succeeds is undone when a later one fails.
    err("update_categories", {{"categories", {{{"id", a}, {"name", "C"}}, {{"id", b}, {"name", "C"}}}}});
    EXPECT_EQ(ok("select_category_by_id", {{"id", a}})["name"], "A");

    // Arrays work as rows; reserved categories can be renamed.
    ok("update_categories", {{"categories", {{a, "Work"}, {0, "No keyword"}}}});
    EXPECT_EQ(ok("select_category_by_id", {{"id", a}})["name"], "Work");
    EXPECT_EQ(ok("select_category_by_id", {{"id", 0}})["name"], "No keyword");
}

TEST_F(WriteCommandsTest, UpdateKeywordsWritesEachFlagToItsColumn) {
    std::int64_t work = add_category("Work");
    std::int64_t k = add_keyword("code", true);
    link(work, k);
    exec("UPDATE keywords SET submitted = 1");
    nlohmann::json row = {{"id", k},
                          {"keyword", "Code"},
                          {"checkInTitle", false},
                          {"checkInUrl", true},
                          {"checkInExecutableName", false},
                          {"isDisabled", false}};
    EXPECT_EQ(ok("update_keywords", {{"keywords", {row}}}), Json(nullptr));
    Json stored = ok("select_keyword_by_id", {{"keywordId", k}});
    EXPECT_EQ(stored["keyword"], "Code");
    EXPECT_EQ(stored["checkInTitle"], false);
    EXPECT_EQ(stored["checkInUrl"], true);
    EXPECT_EQ(stored["isProductive"], nullptr);  // absent means neutral
    EXPECT_EQ(count("SELECT submitted FROM keywords"), 1);
    EXPECT_TRUE(indexed("code"));

    row["isDisabled"] = true;
    ok("update_keywords", {{"keywords", {row}}});
    EXPECT_FALSE(indexed("code"));
    row["isDisabled"] = false;
    ok("update_keywords", {{"keywords", {row}}});
    EXPECT_TRUE(indexed("code"));

    nlohmann::json broken = row;
    broken.erase("checkInUrl");
    EXPECT_EQ(err("update_keywords", {{"keywords", {broken}}}),
              "invalid args `keywords` for command `update_keywords`: missing field `checkInUrl`");
}

TEST_F(WriteCommandsTest, DeleteCategoryCascadesToLinksAndTotals) {
    std::int64_t work = add_category("Work");
    std::int64_t a = add_keyword("a"), b = add_keyword("b"), c = add_keyword("c");
    for (auto k : {a, b, c}) link(work, k);
    category_day(work, "2026-12-14", 10);
    category_day(work, "2026-12-15", 10);
    ok("insert_category_keyword_by_id", {{"categoryId", work}, {"keywordId", a}});  // builds the index
    EXPECT_EQ(index_categories("a"), (std::vector<std::int64_t>{work}));

    EXPECT_EQ(ok("delete_category", {{"categoryId", work}}), Json(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) FROM category_keywords"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM daily_category_reports"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords"), 3);
    EXPECT_TRUE(index_categories("a").empty());
    EXPECT_EQ(ok("delete_category", {{"categoryId", 424242}}), Json(nullptr));
}

TEST_F(WriteCommandsTest, ReservedCategoriesCannotBeDeleted) {
    for (int id : {0, 1}) {
        EXPECT_EQ(err("delete_category", {{"categoryId", id}}),
                  "Category " + std::to_string(id) +
                      " is reserved for the tracker's own totals and cannot be deleted");
        EXPECT_EQ(count("SELECT COUNT(*) FROM categories WHERE id = " + std::to_string(id)), 1);
    }
}

TEST_F(WriteCommandsTest, BlankKeywordTextsAreRefusedBeforeAnythingIsWritten) {
    std::int64_t work = add_category("Work");
    std::int64_t k = add_keyword("code", true);
    link(work, k);
    ok("insert_category_keyword_by_id", {{"categoryId", work}, {"keywordId", k}});  // builds the index
    const std::int64_t keywords_before = count("SELECT COUNT(*) FROM keywords");
    for (const char* text : {"", " ", "  \t", "\n\r\v\f"}) {
        EXPECT_EQ(err("insert_category_keyword", keyword_args(work, text)),
                  "A keyword cannot be empty or only blanks")
            << '"' << text << '"';

        // A whole list with one blank text changes nothing, not even its valid rows.
        nlohmann::json valid = {{"id", k},
                                {"keyword", "Code"},
                                {"checkInTitle", true},
                                {"checkInUrl", true},
                                {"checkInExecutableName", true},
                                {"isDisabled", false}};
        nlohmann::json blank = valid;
        blank["keyword"] = text;
        EXPECT_EQ(err("update_keywords", {{"keywords", {valid, blank}}}),
                  "A keyword cannot be empty or only blanks");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords"), keywords_before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords WHERE keyword = 'code'"), 1);
    EXPECT_TRUE(indexed("code"));

    // Texts with blanks around a visible character are keywords like any other.
    EXPECT_TRUE(ok("insert_category_keyword", keyword_args(work, " x ")).is_number_integer());
    EXPECT_TRUE(indexed(" x "));
}

TEST_F(WriteCommandsTest, ReservedCategoriesCannotBeLinked) {
    std::int64_t k = add_keyword("k");
    for (int id : {0, 1}) {
        const std::string refusal =
            "Category " + std::to_string(id) +
            " is reserved for the tracker's own totals and cannot be linked to a keyword";
        EXPECT_EQ(err("insert_category_keyword", keyword_args(id, "fresh")), refusal);
        EXPECT_EQ(err("insert_category_keyword", keyword_args(id, "k")), refusal);
        EXPECT_EQ(err("insert_category_keyword_by_id", {{"categoryId", id}, {"keywordId", k}}), refusal);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM category_keywords"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords WHERE keyword = 'fresh'"), 0);
}

TEST_F(WriteCommandsTest, UnlinkDisableAndForgetActivity) {
    std::int64_t work = add_category("Work"), k = add_keyword("k"), other = add_keyword("other");
    link(work, k);
    std::int64_t t = add_trigger(utc("2026-12-14T08:00:00Z"), utc("2026-12-14T08:01:00Z"));
    link_trigger(t, k);
    link_trigger(t, other);
    keyword_day(k, "2026-12-14", 60);
    keyword_day(k, "2026-12-15", 60);
    category_day(work, "2026-12-14", 60);

    EXPECT_EQ(ok("delete_all_trigger_keywords_by_keyword_id", {{"keywordId", k}}), Json(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) FROM trigger_keywords"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM daily_keyword_reports"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM daily_category_reports"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM triggers"), 1);

    EXPECT_EQ(ok("delete_category_keyword", {{"categoryId", work}, {"keywordId", k}}), Json(nullptr));
    EXPECT_EQ(ok("delete_category_keyword", {{"categoryId", work}, {"keywordId", k}}), Json(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords WHERE id = " + std::to_string(k)), 1);

    EXPECT_TRUE(indexed("k"));
    EXPECT_EQ(ok("disable_keyword", {{"keywordId", k}}), Json(nullptr));
    EXPECT_EQ(ok("disable_keyword", {{"keywordId", k}}), Json(nullptr));
    EXPECT_FALSE(indexed("k"));
}

TEST_F(WriteCommandsTest, BulkDeletions) {
    std::int64_t k = add_keyword("k");
    std::int64_t matched = add_trigger(utc("2026-12-14T08:00:00Z"), utc("2026-12-14T08:01:00Z"));
    std::int64_t loose = add_trigger(utc("2026-12-14T08:01:00Z"), utc("2026-12-14T08:02:00Z"));
    link_trigger(matched, k);
    mark_uncategorized(loose);
    mark_focused(loose);
    category_day(0, "2026-12-14", 60);
    category_day(1, "2026-12-14", 60);
    keyword_day(k, "2026-12-14", 60);

    EXPECT_EQ(ok("delete_all_uncategorized_triggers"), Json(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) FROM triggers"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM focused_triggers"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM daily_category_reports"), 2);
    EXPECT_EQ(ok("delete_all_uncategorized_triggers"), Json(nullptr));

    std::int64_t categories = count("SELECT COUNT(*) FROM categories");
    EXPECT_EQ(ok("delete_all_data"), Json(nullptr));
    for (const char* table :
         {"triggers", "trigger_keywords", "daily_keyword_reports", "daily_category_reports"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM categories"), categories);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords"), 1);
    EXPECT_EQ(ok("delete_all_data"), Json(nullptr));
    EXPECT_EQ(add_trigger(utc("2026-12-14T08:00:00Z"), utc("2026-12-14T08:01:00Z")), 1);
}

TEST_F(WriteCommandsTest, RematchIsRegisteredAndLinksStoredTriggers) {
    std::int64_t work = add_category("Work");
    std::int64_t k = add_keyword("invoice", true);
    link(work, k);
    std::int64_t t = add_trigger(utc("2026-12-14T08:00:00Z"), utc("2026-12-14T08:01:00Z"), "Invoice 42");
    mark_uncategorized(t);
    ok("insert_category_keyword_by_id", {{"categoryId", work}, {"keywordId", k}});  // matcher knows "invoice"
    EXPECT_EQ(ok("match_past_triggers"), Json(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) FROM trigger_keywords WHERE keyword_id = " + std::to_string(k)), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM uncategorized_triggers"), 0);
}

}  // namespace
}  // namespace orrely::test
