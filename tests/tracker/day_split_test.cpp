#include "tracker/day_split.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "tracker_fixtures.hpp"

using namespace orrely;
using namespace orrely::tracker;
using namespace orrely::tracker::testing;

namespace {

std::int64_t whole_seconds(const LocalDateTime& a, const LocalDateTime& b) {
    return std::chrono::duration_cast<std::chrono::seconds>(b.instant - a.instant).count();
}

struct SplitCase {
    const char* name;
    LocalDateTime from, to;
    std::vector<DayPart> expected;
};

void check(const std::vector<SplitCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(split_span_by_day(c.from, c.to, whole_seconds(c.from, c.to)), c.expected) << c.name;
    }
}

}  // namespace

TEST(SplitSpanByDay, OrdinaryDaysAndMidnights) {
    ScopedTz tz("Europe/Berlin");
    check({
        {"same day, fractions ignored",
         local(2026, 6, 10, 10, 0, 0, 900'000'000),
         local(2026, 6, 10, 10, 0, 2, 100'000'000),
         {{ymd(2026, 6, 10), 1}}},
        {"one midnight",
         local(2026, 6, 10, 23, 59, 30),
         local(2026, 6, 11, 0, 0, 40),
         {{ymd(2026, 6, 10), 30}, {ymd(2026, 6, 11), 40}}},
        {"one midnight, fractions",
         local(2026, 6, 10, 23, 59, 59, 500'000'000),
         local(2026, 6, 11, 0, 0, 0, 700'000'000),
         {{ymd(2026, 6, 10), 1}, {ymd(2026, 6, 11), 0}}},
        {"two midnights keep the day between",
         local(2026, 6, 10, 22, 0, 0),
         local(2026, 6, 12, 2, 0, 0),
         {{ymd(2026, 6, 10), 7200}, {ymd(2026, 6, 11), 86400}, {ymd(2026, 6, 12), 7200}}},
        {"ends exactly at midnight",
         local(2026, 6, 10, 23, 0, 0),
         local(2026, 6, 11, 0, 0, 0),
         {{ymd(2026, 6, 10), 3600}, {ymd(2026, 6, 11), 0}}},
    });
}

TEST(SplitSpanByDay, SameDayOfMonthInAnotherMonthIsSplitOverEveryDay) {
    ScopedTz tz("UTC");
    const auto from = local(2026, 1, 5, 12, 0, 0);
    const auto to = local(2026, 2, 5, 12, 0, 0);
    const auto parts = split_span_by_day(from, to, whole_seconds(from, to));
    ASSERT_EQ(parts.size(), 32u);
    EXPECT_EQ(parts.front(), (DayPart{ymd(2026, 1, 5), 43200}));
    EXPECT_EQ(parts[26], (DayPart{ymd(2026, 1, 31), 86400}));
    EXPECT_EQ(parts[27], (DayPart{ymd(2026, 2, 1), 86400}));
    EXPECT_EQ(parts.back(), (DayPart{ymd(2026, 2, 5), 43200}));
    const auto total = std::accumulate(parts.begin(), parts.end(), std::int64_t{0},
                                       [](std::int64_t s, const DayPart& p) { return s + p.seconds; });
    EXPECT_EQ(total, 31 * 86400);
}

TEST(SplitSpanByDay, DaysOf23And25HoursAcrossClockChanges) {
    ScopedTz tz("Europe/Berlin");
    check({
        {"spring: 2026-03-29 has 23 hours",
         local(2026, 3, 28, 23, 0, 0),
         local(2026, 3, 30, 1, 0, 0),
         {{ymd(2026, 3, 28), 3600}, {ymd(2026, 3, 29), 82800}, {ymd(2026, 3, 30), 3600}}},
        {"autumn: 2026-10-25 has 25 hours",
         local(2026, 10, 24, 23, 0, 0),
         local(2026, 10, 26, 1, 0, 0),
         {{ymd(2026, 10, 24), 3600}, {ymd(2026, 10, 25), 90000}, {ymd(2026, 10, 26), 3600}}},
        {"winter start, summer end, same date: one part",
         local(2026, 3, 29, 1, 0, 0),
         local(2026, 3, 29, 4, 0, 0),
         {{ymd(2026, 3, 29), 7200}}},
        {"midnight after the spring change",
         local(2026, 3, 29, 23, 0, 0),
         local(2026, 3, 30, 0, 30, 0),
         {{ymd(2026, 3, 29), 3600}, {ymd(2026, 3, 30), 1800}}},
    });
}

TEST(SplitSpanByDay, DatesFollowEachEndsOwnOffset) {
    ScopedTz tz("America/New_York");
    // 23:30 to 00:30 New York time is one midnight there, though the UTC dates do not change.
    const auto from = local(2026, 7, 1, 23, 30, 0);
    const auto to = local(2026, 7, 2, 0, 30, 0);
    EXPECT_EQ(split_span_by_day(from, to, 3600),
              (std::vector<DayPart>{{ymd(2026, 7, 1), 1800}, {ymd(2026, 7, 2), 1800}}));
}

TEST(SplitSpanByDay, PartsAddUpToTheSpansOwnSeconds) {
    ScopedTz tz("Europe/Berlin");
    check({
        // 1.2 s stored as 1 s: cutting both ends to whole seconds gave 1 s to each day.
        {"1.2 s across midnight",
         local(2026, 6, 10, 23, 59, 59, 900'000'000),
         local(2026, 6, 11, 0, 0, 1, 100'000'000),
         {{ymd(2026, 6, 10), 1}, {ymd(2026, 6, 11), 0}}},
        {"29.7 s across midnight",
         local(2026, 6, 10, 23, 59, 50, 500'000'000),
         local(2026, 6, 11, 0, 0, 20, 200'000'000),
         {{ymd(2026, 6, 10), 10}, {ymd(2026, 6, 11), 19}}},
        {"two midnights, fractions",
         local(2026, 6, 10, 23, 59, 59, 800'000'000),
         local(2026, 6, 12, 0, 0, 0, 100'000'000),
         {{ymd(2026, 6, 10), 1}, {ymd(2026, 6, 11), 86399}, {ymd(2026, 6, 12), 0}}},
    });
}

TEST(SplitSpanByDay, SpansThatEndBeforeTheyStartHoldNoTime) {
    ScopedTz tz("Europe/Berlin");
    struct Case {
        const char* name;
        LocalDateTime from, to;
        std::int64_t seconds;  // as given by the caller
        std::vector<DayPart> expected;
    };
    const Case cases[] = {
        {"same day, counted by the instants", local(2026, 6, 10, 12, 50, 0), local(2026, 6, 10, 12, 0, 0), -3000,
         {{ymd(2026, 6, 10), 0}}},
        {"same day, seconds given by a steady clock", local(2026, 6, 10, 12, 50, 0), local(2026, 6, 10, 12, 0, 0),
         120, {{ymd(2026, 6, 10), 0}}},
        {"back across midnight", local(2026, 6, 11, 0, 30, 0), local(2026, 6, 10, 23, 50, 0), -2400,
         {{ymd(2026, 6, 10), 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_span_by_day(c.from, c.to, c.seconds), c.expected) << c.name;
        EXPECT_EQ(span_seconds(c.from.instant, c.to.instant), 0) << c.name;
    }
}
