#include "command_fixture.hpp"

namespace orrely::test {
namespace {

class TriggerPagesTest : public CommandTest {
  protected:
    void SetUp() override { clear_vocabulary(); }
    // `n` one-minute spans from 08:00 UTC on 14 December; returns their ids.
    std::vector<std::int64_t> spans(int n) {
        std::vector<std::int64_t> ids;
        Instant t = utc("2026-12-14T08:00:00Z");
        for (int i = 0; i < n; ++i, t += std::chrono::minutes(1))
            ids.push_back(add_trigger(t, t + std::chrono::minutes(1), "window " + std::to_string(i)));
        return ids;
    }
    Json day_page(std::int64_t page, std::int64_t limit,
                  const std::string& command = "select_triggers_with_pagination") {
        return ok(command, {{"from", "2026-12-14T00:00:00Z"},
                            {"to", "2026-12-14T23:59:59Z"},
                            {"currentPage", page},
                            {"limit", limit}});
    }
    static std::vector<std::int64_t> ids(const Json& list) {
        std::vector<std::int64_t> out;
        for (const auto& t : list) out.push_back(t["id"].get<std::int64_t>());
        return out;
    }
};

TEST_F(TriggerPagesTest, PageCountsAndPages) {
    struct Case {
        int spans;
        std::int64_t pages;
    };
    for (Case c : {Case{0, 0}, Case{17, 1}, Case{18, 2}, Case{35, 3}}) {
        exec("DELETE FROM triggers");
        spans(c.spans);
        EXPECT_EQ(day_page(1, 17)[0], c.pages) << c.spans;
    }
    // 35 spans: newest first, page 3 holds the single oldest one.
    Json third = day_page(3, 17);
    ASSERT_EQ(third[1].size(), 1u);
    EXPECT_EQ(third[1][0]["title"], "window 0");
    EXPECT_EQ(day_page(9, 17), Json::array({3, Json::array()}));  // past the end
    EXPECT_EQ(ids(day_page(0, 17)[1]), ids(day_page(1, 17)[1]));  // offsets below 0 read as 0
    EXPECT_EQ(ids(day_page(-5, 17)[1]), ids(day_page(1, 17)[1]));
}

TEST_F(TriggerPagesTest, RangeEndsAreInclusiveAndOverlapsAreLeftOut) {
    add_trigger_text("2026-12-14 00:00:00+00:00", "2026-12-14 23:59:59+00:00", "exact");
    add_trigger_text("2026-12-13 23:59:59+00:00", "2026-12-14 00:00:10+00:00", "starts early");
    add_trigger_text("2026-12-14 23:59:50+00:00", "2026-12-15 00:00:00+00:00", "ends late");
    Json page = day_page(1, 17);
    ASSERT_EQ(page[1].size(), 1u);
    EXPECT_EQ(page[1][0]["title"], "exact");
}

TEST_F(TriggerPagesTest, TriggersCarryAllTheirKeywords) {
    std::int64_t work = add_category("Work"), play = add_category("Play");
    std::int64_t a = add_keyword("a", true), b = add_keyword("b"), c = add_keyword("c", false);
    link(work, a);
    link(work, b);
    link(play, c);
    auto t = spans(3);
    link_trigger(t[0], a);
    link_trigger(t[0], b);
    link_trigger(t[0], c);
    link_trigger(t[2], c);

    Json day = day_page(1, 17);
    EXPECT_EQ(ids(day[1]), (std::vector<std::int64_t>{t[2], t[1], t[0]}));
    EXPECT_EQ(day[1][0]["keywords"].size(), 1u);
    EXPECT_EQ(day[1][1]["keywords"], Json::array());
    EXPECT_EQ(day[1][2]["keywords"].size(), 3u);

    // Linked twice to the category through a and b: listed and counted once, with all keywords.
    Json cat = ok("select_category_triggers_with_pagination",
                  {{"categoryId", work}, {"currentPage", 1}, {"limit", 17}});
    EXPECT_EQ(cat[0], 1);
    ASSERT_EQ(cat[1].size(), 1u);
    EXPECT_EQ(cat[1][0]["keywords"].size(), 3u);

    Json kw =
        ok("select_keyword_triggers_with_pagination", {{"keywordId", c}, {"currentPage", 1}, {"limit", 1}});
    EXPECT_EQ(kw[0], 2);
    EXPECT_EQ(ids(kw[1]), (std::vector<std::int64_t>{t[2]}));
}

TEST_F(TriggerPagesTest, KeywordPagesAreOrderedByEndTimeNotId) {
    std::int64_t k = add_keyword("k");
    std::int64_t late = add_trigger_text("2026-12-14 10:00:00+00:00", "2026-12-14 11:00:00+00:00");
    std::int64_t early = add_trigger_text("2026-12-14 08:00:00+00:00", "2026-12-14 09:00:00+00:00");
    link_trigger(late, k);
    link_trigger(early, k);
    Json kw =
        ok("select_keyword_triggers_with_pagination", {{"keywordId", k}, {"currentPage", 1}, {"limit", 17}});
    EXPECT_EQ(ids(kw[1]), (std::vector<std::int64_t>{late, early}));
}

TEST_F(TriggerPagesTest, UncategorizedLists) {
    auto t = spans(250);
    for (auto id : t) mark_uncategorized(id);
    Json page3 =
        ok("select_all_uncategorized_triggers_with_pagination", {{"currentPage", 3}, {"limit", 100}});
    EXPECT_EQ(page3[0], 250);
    ASSERT_EQ(page3[1].size(), 50u);
    EXPECT_EQ(page3[1][49]["id"], t[0]);
    EXPECT_EQ(page3[1][0]["keywords"], Json::array());
    EXPECT_EQ(ok("select_all_uncategorized_triggers_with_pagination", {{"currentPage", 1}, {"limit", 0}}),
              Json::array({250, Json::array()}));
    EXPECT_EQ(ok("select_all_uncategorized_triggers_with_limit", {{"limit", 0}}), Json::array());
    EXPECT_EQ(ok("select_all_uncategorized_triggers_with_limit", {{"limit", -1}}).size(), 250u);
    EXPECT_EQ(ok("select_all_uncategorized_triggers_with_limit", {{"limit", 2}}).size(), 2u);
    EXPECT_EQ(day_page(1, 100, "select_uncategorized_triggers_with_pagination")[0], 3);
}

TEST_F(TriggerPagesTest, TextThatIsNotUtf8IsListedWithReplacementCharacters) {
    // A title cut inside a multi-byte character, a stray byte in the address and in the names,
    // linked to a keyword whose text is broken too: one span uncategorized, one linked.
    std::int64_t work = add_category("Work");
    std::int64_t k = add_keyword("k");
    exec("UPDATE keywords SET keyword = CAST(X'6BFE' AS TEXT) WHERE id = " + std::to_string(k));
    link(work, k);
    const std::string insert =
        "INSERT INTO triggers(title, url, bundle_identifier, executable_name, date_from, date_to) VALUES "
        "(CAST(X'636166C3' AS TEXT), CAST(X'682F80' AS TEXT), CAST(X'62FF' AS TEXT), CAST(X'C0AF' AS TEXT), ";
    exec(insert + "'2026-12-14 08:00:00+00:00', '2026-12-14 08:01:00+00:00')");
    std::int64_t loose = count("SELECT MAX(id) FROM triggers");
    exec(insert + "'2026-12-14 09:00:00+00:00', '2026-12-14 09:01:00+00:00')");
    std::int64_t linked = count("SELECT MAX(id) FROM triggers");
    mark_uncategorized(loose);
    link_trigger(linked, k);

    const std::string bad = "\xEF\xBF\xBD";
    auto expect_readable = [&](const Json& row, const std::string& where) {
        EXPECT_EQ(row["title"], "caf" + bad) << where;
        EXPECT_EQ(row["url"], "h/" + bad) << where;
        EXPECT_EQ(row["bundleIdentifier"], "b" + bad) << where;
        EXPECT_EQ(row["executableName"], bad + bad) << where;
        EXPECT_NO_THROW(row.dump()) << where;
    };
    const nlohmann::json day = {{"from", "2026-12-14T00:00:00Z"}, {"to", "2026-12-14T23:59:59Z"}};
    struct Case {
        std::string command;
        nlohmann::json args;
        bool paged;
        std::int64_t id;
    };
    for (const Case& c : {
             Case{"select_triggers_with_pagination", {{"currentPage", 1}, {"limit", 17}}, true, linked},
             Case{"select_keyword_triggers_with_pagination",
                  {{"keywordId", k}, {"currentPage", 1}, {"limit", 17}}, true, linked},
             Case{"select_category_triggers_with_pagination",
                  {{"categoryId", work}, {"currentPage", 1}, {"limit", 17}}, true, linked},
             Case{"select_uncategorized_triggers_with_pagination", {{"currentPage", 1}, {"limit", 17}}, true,
                  loose},
             Case{"select_all_uncategorized_triggers_with_pagination", {{"currentPage", 1}, {"limit", 17}}, true,
                  loose},
             Case{"select_all_uncategorized_triggers_with_limit", {{"limit", 10}}, false, loose},
         }) {
        nlohmann::json args = c.args;
        if (c.command == "select_triggers_with_pagination" ||
            c.command == "select_uncategorized_triggers_with_pagination")
            args.update(day);
        Json answer = ok(c.command, args);
        const Json& list = c.paged ? answer[1] : answer;
        ASSERT_FALSE(list.empty()) << c.command;
        const Json& row = list[0];
        EXPECT_EQ(row["id"], c.id) << c.command;
        expect_readable(row, c.command);
        if (c.id == linked) {
            ASSERT_EQ(row["keywords"].size(), 1u) << c.command;
            EXPECT_NO_THROW(row["keywords"].dump()) << c.command;
        }
    }
    // The keyword and category lookups read the same stored text.
    EXPECT_NO_THROW(ok("select_keywords").dump());
}

TEST_F(TriggerPagesTest, ALinkToAMissingKeywordFailsThePage) {
    auto t = spans(1);
    exec("PRAGMA foreign_keys = OFF");
    link_trigger(t[0], 987654);
    exec("PRAGMA foreign_keys = ON");
    EXPECT_EQ(err("select_triggers_with_pagination", {{"from", "2026-12-14T00:00:00Z"},
                                                      {"to", "2026-12-14T23:59:59Z"},
                                                      {"currentPage", 1},
                                                      {"limit", 17}}),
              "Invalid column type Null at index: 1, name: keyword");
}

}  // namespace
}  // namespace orrely::test
