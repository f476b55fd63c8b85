#include "command_fixture.hpp"

namespace orrely::test {
namespace {

class LookupCommandsTest : public CommandTest {
  protected:
    void SetUp() override {
        clear_vocabulary();
        work_ = add_category("Work");
        homework_ = add_category("Homework");
        social_ = add_category("Social");
    }
    std::vector<std::string> names(const Json& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r["name"].get<std::string>());
        return out;
    }
    std::int64_t work_ = 0, homework_ = 0, social_ = 0;
};

struct SearchCase {
    nlohmann::json args;
    std::vector<std::string> expected;
};

TEST_F(LookupCommandsTest, CategorySearchIsACaseBlindSubstringMatchOverUserCategories) {
    using V = std::vector<std::string>;
    const std::vector<SearchCase> cases = {
        {nlohmann::json::object(), V{"Work", "Homework", "Social"}},
        {{{"search", nullptr}}, V{"Work", "Homework", "Social"}},
        {{{"search", ""}}, V{"Work", "Homework", "Social"}},
        {{{"search", "ork"}}, V{"Work", "Homework"}},
        {{{"search", "ORK"}}, V{"Work", "Homework"}},
        {{{"search", "Focus"}}, V{}},
        {{{"search", "%"}}, V{"Work", "Homework", "Social"}},
        {{{"search", "o_k"}}, V{"Work", "Homework"}},
        {{{"search", "'; DROP TABLE categories; --"}}, V{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(ok("select_categories", c.args)), c.expected) << c.args.dump();
    EXPECT_EQ(count("SELECT COUNT(*) FROM categories WHERE id > 1"), 3);
}

TEST_F(LookupCommandsTest, CategoryById) {
    EXPECT_EQ(ok("select_category_by_id", {{"id", 0}}).dump(), R"({"id":0,"name":"Uncategorized"})");
    EXPECT_EQ(ok("select_category_by_id", {{"id", work_}}), Json({{"id", work_}, {"name", "Work"}}));
    EXPECT_EQ(err("select_category_by_id", {{"id", 424242}}), "Query returned no rows");
}

TEST_F(LookupCommandsTest, KeywordsAreSortedByBytesAndShowEveryFlagInItsPlace) {
    add_keyword("docs");
    std::int64_t zoom = add_keyword("Zoom", false, true);
    add_keyword("code", true);
    exec("UPDATE keywords SET check_in_title = 1, check_in_url = 0 WHERE keyword = 'Zoom'");
    link(work_, zoom);

    Json all = ok("select_keywords");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["keyword"], "Zoom");
    EXPECT_EQ(all[1]["keyword"], "code");
    EXPECT_EQ(all[2]["keyword"], "docs");

    Json expected = {{"id", zoom},
                     {"keyword", "Zoom"},
                     {"checkInTitle", true},
                     {"checkInUrl", false},
                     {"checkInExecutableName", true},
                     {"isProductive", false},
                     {"isDisabled", true}};
    EXPECT_EQ(all[0], expected);
    EXPECT_EQ(ok("select_keyword_by_id", {{"keywordId", zoom}}), expected);
    EXPECT_EQ(ok("select_category_keywords", {{"categoryId", work_}}), Json::array({expected}));
    EXPECT_EQ(err("select_keyword_by_id", {{"keywordId", 999999}}), "Query returned no rows");
}

TEST_F(LookupCommandsTest, LinksInBothDirections) {
    std::int64_t k = add_keyword("slack");
    std::int64_t lonely = add_keyword("lonely");
    link(work_, k);
    link(social_, k);
    EXPECT_EQ(names(ok("select_keyword_categories", {{"keywordId", k}})),
              (std::vector<std::string>{"Work", "Social"}));
    EXPECT_EQ(ok("select_keyword_categories", {{"keywordId", lonely}}), Json::array());
    EXPECT_EQ(ok("select_category_keywords", {{"categoryId", 999999}}), Json::array());
}

}  // namespace
}  // namespace orrely::test
