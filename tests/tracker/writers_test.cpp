#include "tracker/writers.hpp"

#include <gtest/gtest.h>

#include "tracker/consistency.hpp"
#include "tracker_fixtures.hpp"

using namespace orrely;
using namespace orrely::tracker;
using namespace orrely::tracker::testing;

namespace {

Window span(LocalDateTime from, LocalDateTime to, std::optional<std::string> title = "Doc") {
    Window w{std::move(title), std::nullopt, "Editor", "org.example.editor", from, to, 0};
    w.seconds = std::chrono::duration_cast<std::chrono::seconds>(to.instant - from.instant).count();
    return w;
}

class WritersTest : public ::testing::Test {
  protected:
    ScopedTz tz_{"Europe/Berlin"};
    TestApp t_;
};

}  // namespace

TEST_F(WritersTest, TriggerStoresUtcTextAndNullsForAbsentTexts) {
    Window w = span(local(2026, 6, 10, 10, 0, 0, 250'000'000), local(2026, 6, 10, 10, 5, 0), std::nullopt);
    w.bundle_identifier.reset();
    const auto id = process_trigger(t_.db(), w);
    EXPECT_EQ(
        t_.rows(
            "SELECT id, title, url, bundle_identifier, executable_name, date_from, date_to FROM triggers"),
        (std::vector<std::string>{
            std::to_string(id) +
            "|NULL|NULL|NULL|Editor|2026-06-10 08:00:00.250+00:00|2026-06-10 08:05:00+00:00"}));
}

TEST_F(WritersTest, KeywordReportsAcrossMidnightLinkOnceAndUpsertInOrder) {
    const auto k1 = t_.add_keyword({"alpha", std::nullopt, {}});
    const auto k2 = t_.add_keyword({"beta", std::nullopt, {}});
    const Window w = span(local(2026, 6, 10, 23, 59, 30), local(2026, 6, 11, 0, 0, 40));
    const auto id = process_trigger(t_.db(), w);
    process_keyword_reports(t_.db(), {k1, k2}, w, id);
    process_keyword_reports(t_.db(), {k1}, span(local(2026, 6, 11, 9, 0, 0), local(2026, 6, 11, 9, 0, 5)),
                            process_trigger(t_.db(), w));

    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM trigger_keywords WHERE trigger_id = " + std::to_string(id)), 2);
    const std::string a = std::to_string(k1), b = std::to_string(k2);
    // Row ids follow the order of the upserts: keyword 1 first day, keyword 1 second day, keyword 2 ...
    EXPECT_EQ(t_.rows("SELECT keyword_id, date_created, seconds FROM daily_keyword_reports ORDER BY id"),
              (std::vector<std::string>{a + "|2026-06-10|30", a + "|2026-06-11|45", b + "|2026-06-10|30",
                                        b + "|2026-06-11|40"}));
}

TEST_F(WritersTest, CategoryTotalsOfOneDateAreSummed) {
    const auto c = t_.add_category("Work");
    process_category_reports(t_.db(), {c}, span(local(2026, 6, 10, 9, 0, 0), local(2026, 6, 10, 9, 1, 0)));
    process_category_reports(t_.db(), {c}, span(local(2026, 6, 10, 15, 0, 0), local(2026, 6, 10, 15, 0, 20)));
    process_category_reports(t_.db(), {}, span(local(2026, 6, 10, 15, 0, 0), local(2026, 6, 10, 16, 0, 0)));
    EXPECT_EQ(
        t_.rows(
            "SELECT category_id, date_created, seconds FROM daily_category_reports WHERE category_id > 1"),
        (std::vector<std::string>{std::to_string(c) + "|2026-06-10|80"}));
}

TEST_F(WritersTest, UncategorizedAndFocusMarksWithReservedCategoryTotals) {
    const Window w =
        span(local(2026, 6, 10, 23, 59, 59, 500'000'000), local(2026, 6, 11, 0, 0, 0, 700'000'000));
    ASSERT_EQ(w.seconds, 1);
    const auto id = process_trigger(t_.db(), w);
    process_uncategorized_report(t_.db(), id, w);
    process_focused_triggers(t_.db(), id, w.date_from, w.date_to);
    process_focused_triggers(t_.db(), id, w.date_from, w.date_to);  // a second mark is ignored

    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM uncategorized_triggers"), 1);
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM focused_triggers"), 1);
    EXPECT_EQ(
        t_.rows("SELECT category_id, date_created, seconds FROM daily_category_reports ORDER BY id"),
        (std::vector<std::string>{"0|2026-06-10|1", "0|2026-06-11|0", "1|2026-06-10|2", "1|2026-06-11|0"}));

    // A second uncategorized mark of the same trigger is a constraint error, reported to the caller.
    EXPECT_THROW(process_uncategorized_report(t_.db(), id, w), storage::DatabaseError);
}

TEST_F(WritersTest, FirstFailingKeywordStopsTheListAndKeepsEarlierRows) {
    const auto k1 = t_.add_keyword({"alpha", std::nullopt, {}});
    const auto k3 = t_.add_keyword({"gamma", std::nullopt, {}});
    const Window w = span(local(2026, 6, 10, 9, 0, 0), local(2026, 6, 10, 9, 0, 10));
    const auto id = process_trigger(t_.db(), w);
    EXPECT_THROW(process_keyword_reports(t_.db(), {k1, 999'999, k3}, w, id), storage::DatabaseError);
    EXPECT_EQ(t_.rows("SELECT keyword_id FROM trigger_keywords"),
              (std::vector<std::string>{std::to_string(k1)}));
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM daily_keyword_reports"), 1);
}

// Every writer adds a span's own seconds, however its ends fall around midnight: the day parts of a
// span add up to what the span holds, never a second more.
TEST_F(WritersTest, EveryWriterAddsTheSpansOwnSecondsAcrossMidnight) {
    const auto work = t_.add_category("Work");
    const auto k = t_.add_keyword({"alpha", std::nullopt, {work}});
    struct Case {
        const char* name;
        LocalDateTime from, to;
        std::vector<std::string> days;  // "date|seconds" of every total the span wrote
    };
    const Case cases[] = {
        {"1.2 s", local(2026, 6, 10, 23, 59, 59, 900'000'000), local(2026, 6, 11, 0, 0, 1, 100'000'000),
         {"2026-06-10|1", "2026-06-11|0"}},
        {"29.7 s", local(2026, 6, 10, 23, 59, 50, 500'000'000), local(2026, 6, 11, 0, 0, 20, 200'000'000),
         {"2026-06-10|10", "2026-06-11|19"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t_.db().execute("SAVEPOINT one_case");
        const Window w = span(c.from, c.to);
        const auto linked = process_trigger(t_.db(), w);
        process_keyword_reports(t_.db(), {k}, w, linked);
        process_category_reports(t_.db(), {work}, w);
        process_focused_triggers(t_.db(), linked, c.from, c.to);
        const auto unlinked = process_trigger(t_.db(), w);
        process_uncategorized_report(t_.db(), unlinked, w);

        EXPECT_EQ(t_.rows("SELECT date_created, seconds FROM daily_keyword_reports ORDER BY 1"), c.days);
        for (std::int64_t category : {work, kFocusCategoryId, kUncategorizedCategoryId})
            EXPECT_EQ(t_.rows("SELECT date_created, seconds FROM daily_category_reports WHERE category_id = " +
                              std::to_string(category) + " ORDER BY 1"),
                      c.days)
                << "category " << category;
        EXPECT_EQ(check_day_totals(t_.db(), {.nothing_deleted = true}), std::vector<Difference>{});
        t_.db().execute("ROLLBACK TO one_case");
        t_.db().execute("RELEASE one_case");
    }
}
