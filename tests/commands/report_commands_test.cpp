#include "command_fixture.hpp"
#include "commands/select_commands.hpp"

namespace orrely::test {
namespace {

class ReportCommandsTest : public CommandTest {
  protected:
    void SetUp() override { clear_vocabulary(); }
    static nlohmann::json range(const std::string& from, const std::string& to) {
        return {{"from", from}, {"to", to}};
    }
    static nlohmann::json day(const std::string& d) { return range(d + "T00:00:00Z", d + "T23:59:59Z"); }
};

TEST_F(ReportCommandsTest, SingleTotalsIncludeBothEndDaysAndAreNullWithoutRows) {
    std::int64_t k = add_keyword("docs");
    keyword_day(k, "2026-12-14", 300);
    keyword_day(k, "2026-12-15", 200);
    auto args = [&](nlohmann::json r) {
        r["id"] = k;
        return r;
    };
    EXPECT_EQ(ok("select_keyword_reports", args(range("2026-12-14T00:00:00Z", "2026-12-15T23:59:59Z"))),
              Json(500));
    EXPECT_EQ(ok("select_keyword_reports", args(day("2026-12-15"))), Json(200));
    EXPECT_EQ(ok("select_keyword_reports", args(day("2026-12-16"))), Json(nullptr));
    EXPECT_EQ(ok("select_keyword_reports", args(range("2026-12-15T00:00:00Z", "2026-12-14T00:00:00Z"))),
              Json(nullptr));

    category_day(1, "2026-12-14", 50);
    EXPECT_EQ(ok("select_category_reports",
                 {{"id", 1}, {"from", "2026-12-14T00:00:00Z"}, {"to", "2026-12-14T23:59:59Z"}}),
              Json(50));
}

TEST_F(ReportCommandsTest, RangeEndsAreReducedToLocalDates) {
    ScopedTimeZone cet("CET-1");  // UTC+01:00 all year
    std::int64_t k = add_keyword("docs");
    keyword_day(k, "2026-12-15", 100);
    // 23:30 UTC on the 14th is already the 15th locally.
    EXPECT_EQ(ok("select_keyword_reports",
                 {{"id", k}, {"from", "2026-12-14T00:00:00Z"}, {"to", "2026-12-14T23:30:00Z"}}),
              Json(100));
    EXPECT_EQ(ok("select_keyword_reports",
                 {{"id", k}, {"from", "2026-12-14T10:00:00+02:00"}, {"to", "2026-12-14T12:00:00Z"}}),
              Json(nullptr));
}

TEST_F(ReportCommandsTest, RankedListsSumPerKeywordAndCategory) {
    std::int64_t a = add_keyword("a", true, true);  // disabled keywords still count
    std::int64_t b = add_keyword("b");
    std::int64_t work = add_category("Work");
    keyword_day(a, "2026-12-14", 100);
    keyword_day(a, "2026-12-15", 100);
    keyword_day(b, "2026-12-15", 150);
    keyword_day(b, "2026-12-20", 999);  // outside
    category_day(work, "2026-12-14", 70);
    category_day(0, "2026-12-15", 80);
    category_day(1, "2026-12-15", 500);  // Focus is never listed
    exec("PRAGMA foreign_keys = OFF");
    category_day(424242, "2026-12-15", 5);  // a category without a row keeps a null name
    exec("PRAGMA foreign_keys = ON");

    auto r = range("2026-12-14T00:00:00Z", "2026-12-15T23:59:59Z");
    EXPECT_EQ(ok("select_daily_keyword_reports", r).dump(),
              "[{\"id\":" + std::to_string(a) +
                  ",\"keyword\":\"a\",\"isProductive\":true,\"seconds\":200},"
                  "{\"id\":" +
                  std::to_string(b) + ",\"keyword\":\"b\",\"isProductive\":null,\"seconds\":150}]");
    EXPECT_EQ(ok("select_daily_category_reports", r).dump(),
              "[{\"id\":0,\"name\":\"Uncategorized\",\"seconds\":80},{\"id\":" + std::to_string(work) +
                  ",\"name\":\"Work\",\"seconds\":70},{\"id\":424242,\"name\":null,\"seconds\":5}]");
    EXPECT_EQ(ok("select_daily_keyword_reports", day("2026-12-01")), Json::array());
}

TEST(Percentage, CeilingOfTheFloatingPointShare) {
    using orrely::commands::select_commands::percentage;
    struct Case {
        std::int64_t part, total, expected;
    };
    const Case cases[] = {
        {7, 100, 8},    {14, 100, 15}, {57, 100, 57},   {93, 100, 93},
        {1, 3, 34},     {0, 0, 0},     {100, 100, 100}, {50, 0, std::numeric_limits<std::int64_t>::max()},
        {150, 100, 150}};
    for (const auto& c : cases)
        EXPECT_EQ(percentage(c.part, c.total), c.expected) << c.part << "/" << c.total;
}

TEST_F(ReportCommandsTest, ProductivityObject) {
    std::int64_t p = add_keyword("p", true), u = add_keyword("u", false), n = add_keyword("n");
    keyword_day(p, "2026-12-14", 100);
    keyword_day(u, "2026-12-14", 100);
    keyword_day(n, "2026-12-14", 40);
    category_day(0, "2026-12-14", 60);  // uncategorized time is neutral
    category_day(1, "2026-12-14", 50);  // focus is not part of the total
    keyword_day(p, "2026-12-15", 1000);
    EXPECT_EQ(
        ok("select_daily_productivity_reports", day("2026-12-14")).dump(),
        R"({"totalSeconds":300,"productivePercentage":34,"unproductivePercentage":34,"neutralPercentage":34,)"
        R"("productiveSeconds":100,"unproductiveSeconds":100,"focusedSeconds":50,"focusedPercentage":17,)"
        R"("neutralSeconds":100})");
    EXPECT_EQ(
        ok("select_daily_productivity_reports", day("2026-12-01")).dump(),
        R"({"totalSeconds":0,"productivePercentage":0,"unproductivePercentage":0,"neutralPercentage":0,)"
        R"("productiveSeconds":0,"unproductiveSeconds":0,"focusedSeconds":0,"focusedPercentage":0,)"
        R"("neutralSeconds":0})");
}

}  // namespace
}  // namespace orrely::test
