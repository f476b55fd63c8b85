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

std::vector<DayPart> split_span_by_day(const LocalDateTime& start, const LocalDateTime& end,
                                       std::int64_t span_seconds) {
    const year_month_day first = local_date(start);
    const year_month_day last = local_date(end);
    if (sys_days(last) <= sys_days(first)) return {DayPart{last, span_seconds}};

    const sys_seconds end_s = floor<seconds>(end.instant);
    sys_seconds cursor = floor<seconds>(start.instant);
    if (end_s < cursor) return {DayPart{last, span_seconds}};  // ends out of order: nothing to split
    std::vector<DayPart> parts;
    parts.reserve(static_cast<std::size_t>((sys_days(last) - sys_days(first)).count()) + 1);
    for (sys_days day = sys_days(first); day < sys_days(last); day += days(1)) {
        sys_seconds next = std::clamp(local_midnight(year_month_day(day + days(1))), cursor, end_s);
        parts.push_back(DayPart{year_month_day(day), (next - cursor).count()});
        cursor = next;
    }
    parts.push_back(DayPart{last, (end_s - cursor).count()});
    return parts;
}

}  // namespace orrely::tracker
