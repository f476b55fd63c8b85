#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "common/time.hpp"

namespace orrely::tracker {

// The seconds of a span that fall on one local calendar date.
struct DayPart {
    std::chrono::year_month_day date;
    std::int64_t seconds = 0;
    friend bool operator==(const DayPart&, const DayPart&) = default;
};

// Splits a span at the local midnights between its ends. A span that starts and ends on the same
// local date gives one part with `seconds`. Otherwise every local date from the start's to the
// end's gets the whole seconds that fall on it: both ends are cut to whole seconds and the
// midnights come from the C library's local time zone, so days of 23 or 25 hours, months and
// several midnights are all counted right. Each end's date uses its own stored offset.
std::vector<DayPart> split_span_by_day(const LocalDateTime& start, const LocalDateTime& end,
                                       std::int64_t seconds);

}  // namespace orrely::tracker
