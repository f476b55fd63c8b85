#include "tracker/day_split.hpp"

#include <algorithm>
#include <ctime>

namespace orrely::tracker {
namespace {

using namespace std::chrono;

// The instant at which the local date `d` begins, from the C library (so TZ applies). Where the
// zone skips midnight, mktime moves forward to the first local time that exists.
sys_seconds local_midnight(year_month_day d) {
    std::tm tm{};
    tm.tm_year = int(d.year()) - 1900;
    tm.tm_mon = int(unsigned(d.month())) - 1;
    tm.tm_mday = int(unsigned(d.day()));
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) {
        // Not representable: fall back to midnight in UTC, which still orders the dates.
        return sys_days(d);
    }
    return sys_seconds(seconds(t));
}

}  // namespace

std::int64_t span_seconds(Instant from, Instant to) {
    if (to <= from) return 0;
    return duration_cast<seconds>(to - from).count();
}

std::vector<DayPart> split_span_by_day(const LocalDateTime& start, const LocalDateTime& end,
                                       std::int64_t total) {
    const year_month_day last = local_date(end);
    // A span that ends before it starts (a clock set back) holds no time.
    if (end.instant < start.instant || total < 0) return {DayPart{last, 0}};
    const year_month_day first = local_date(start);
    if (sys_days(last) <= sys_days(first)) return {DayPart{last, total}};

    // Each day before the last gets the seconds from the (floored) start or the previous midnight to
    // its own midnight, as far as the span's seconds go; the last day gets what is left. The parts
    // therefore always add up to the span's own seconds: cutting both ends to whole seconds would
    // give a span of 1.2 s across midnight a second on each side.
    std::int64_t left = total;
    sys_seconds cursor = floor<seconds>(start.instant);
    std::vector<DayPart> parts;
    parts.reserve(static_cast<std::size_t>((sys_days(last) - sys_days(first)).count()) + 1);
    for (sys_days day = sys_days(first); day < sys_days(last); day += days(1)) {
        const sys_seconds midnight = local_midnight(year_month_day(day + days(1)));
        const std::int64_t take = std::clamp<std::int64_t>((midnight - cursor).count(), 0, left);
        parts.push_back(DayPart{year_month_day(day), take});
        left -= take;
        cursor = std::max(cursor, midnight);
    }
    parts.push_back(DayPart{last, left});
    return parts;
}

}  // namespace orrely::tracker
