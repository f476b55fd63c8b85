#include "common/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orrely;
using namespace std::chrono;

namespace {
Instant at(int y, unsigned m, unsigned d, int h, int mi, int s, long long ns = 0) {
    return sys_days(year{y} / month{m} / day{d}) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
}
}  // namespace

TEST(TimeEncoding, StoredAndRfc3339FractionDigits) {
    struct Case {
        long long ns;
        const char* stored;
        const char* rfc;
    } cases[] = {
        {0, "2026-12-17 08:15:02+00:00", "2026-12-17T08:15:02Z"},
        {250000000, "2026-12-17 08:15:02.250+00:00", "2026-12-17T08:15:02.250Z"},
        {123456000, "2026-12-17 08:15:02.123456+00:00", "2026-12-17T08:15:02.123456Z"},
        {1, "2026-12-17 08:15:02.000000001+00:00", "2026-12-17T08:15:02.000000001Z"},
    };
    for (const auto& c : cases) {
        Instant t = at(2026, 12, 17, 8, 15, 2, c.ns);
        EXPECT_EQ(format_stored_utc(t), c.stored);
        EXPECT_EQ(format_rfc3339_utc(t), c.rfc);
        EXPECT_EQ(parse_stored(c.stored), t);
        EXPECT_EQ(parse_rfc3339(c.rfc), t);
    }
}

TEST(TimeEncoding, ParsesOffsetsAndRejectsGarbage) {
    EXPECT_EQ(parse_rfc3339("2026-12-17T10:15:02+02:00"), at(2026, 12, 17, 8, 15, 2));
    EXPECT_EQ(parse_rfc3339("2026-12-17T03:15:02.5-05:00"), at(2026, 12, 17, 8, 15, 2, 500000000));
    EXPECT_EQ(parse_stored("2026-12-17 10:15:02+02:00"), at(2026, 12, 17, 8, 15, 2));
    EXPECT_EQ(parse_stored("2026-12-17T08:15:02"), at(2026, 12, 17, 8, 15, 2));
    std::string why;
    EXPECT_FALSE(parse_rfc3339("2026-12-17", &why));
    EXPECT_EQ(why, "premature end of input");
    EXPECT_FALSE(parse_rfc3339("2026-12-17T08:15:02", &why));
    EXPECT_FALSE(parse_rfc3339("2026-13-17T08:15:02Z", &why));
    EXPECT_EQ(why, "input is out of range");
    EXPECT_FALSE(parse_rfc3339("2026-12-17T08:15:02Zx", &why));
    EXPECT_EQ(why, "trailing input");
}

TEST(TimeEncoding, DayKeyUsesTheStoredOffset) {
    LocalDateTime t{at(2026, 12, 17, 23, 30, 0), 3600};  // 00:30 on the 18th at +01:00
    EXPECT_EQ(day_key(t), "2026-12-18");
    LocalDateTime u{at(2026, 12, 17, 23, 30, 0), 0};
    EXPECT_EQ(day_key(u), "2026-12-17");
}

TEST(TimeEncoding, LocalOffsetFollowsTz) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    EXPECT_EQ(local_offset_at(at(2026, 1, 10, 12, 0, 0)), 3600);
    EXPECT_EQ(local_offset_at(at(2026, 7, 10, 12, 0, 0)), 7200);
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(local_offset_at(at(2026, 7, 10, 12, 0, 0)), 0);
}

TEST(TimeZone, AZoneChangeBetweenTwoConversionsMovesTheDayKey) {
    // 23:30 UTC on the 17th; TZ changes between conversions with no tzset() of our own, as when the
    // system's zone changes while the application runs.
    const Instant t = at(2026, 12, 17, 23, 30, 0);
    struct Case {
        const char* tz;
        const char* day;
        int offset;
    } cases[] = {
        {"Europe/Berlin", "2026-12-18", 3600},       {"America/New_York", "2026-12-17", -18000},
        {"Asia/Tokyo", "2026-12-18", 32400},         {"UTC", "2026-12-17", 0},
        {"Pacific/Kiritimati", "2026-12-18", 50400}, {"Europe/Berlin", "2026-12-18", 3600},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        LocalDateTime local = to_local(t);
        EXPECT_EQ(local.offset_seconds, c.offset) << c.tz;
        EXPECT_EQ(day_key(local), c.day) << c.tz;
    }
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST(TimeEncoding, DatesOutsideTheSupportedYearsAreRefusedNotWrapped) {
    // Nanosecond instants in 64 bits end in 1677 and 2262; a date past them must never wrap into
    // another century.
    struct Case {
        const char* rfc;
        bool accepted;
    } cases[] = {
        {"9999-12-31T23:59:59Z", false},
        {"2262-04-11T23:47:16Z", false},
        {"2262-01-01T00:00:00Z", false},
        {"2261-12-31T23:59:59.999999999Z", true},
        {"2262-01-01T01:00:00+02:00", true},  // 2261-12-31T23:00Z
        {"1678-01-01T00:00:00Z", true},
        {"1678-01-01T00:30:00+01:00", false},  // 1677-12-31T23:30Z
        {"1677-09-21T00:12:44Z", false},
        {"0000-01-01T00:00:00Z", false},
    };
    for (const auto& c : cases) {
        std::string why;
        auto t = parse_rfc3339(c.rfc, &why);
        EXPECT_EQ(t.has_value(), c.accepted) << c.rfc;
        if (t) {
            EXPECT_GE(year_month_day(floor<days>(*t)).year(), year{1678}) << c.rfc;
            EXPECT_LE(year_month_day(floor<days>(*t)).year(), year{2261}) << c.rfc;
        } else {
            EXPECT_EQ(why, kOutOfSupportedRange) << c.rfc;
        }
        std::string stored = c.rfc;
        stored[10] = ' ';
        EXPECT_EQ(parse_stored(stored).has_value(), c.accepted) << stored;
    }
    std::string why;
    EXPECT_FALSE(parse_stored("9999-12-31 23:59:59+00:00", &why));
    EXPECT_EQ(why, kOutOfSupportedRange);
    EXPECT_EQ(parse_stored("2261-12-31 23:59:59+00:00"), at(2261, 12, 31, 23, 59, 59));
    EXPECT_EQ(parse_stored("1678-01-01 00:00:00"), at(1678, 1, 1, 0, 0, 0));
}
