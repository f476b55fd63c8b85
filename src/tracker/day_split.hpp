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

// The seconds a span holds: the whole seconds of the difference of its two instants (the fraction
// dropped), and 0 for a span that ends before it starts. The tracker, the re-match and the
// consistency check all count a span this way.
std::int64_t span_seconds(Instant from, Instant to);

// Splits a span's `seconds` at the local midnights between its ends. A span that starts and ends on
// the same local date gives one part with `seconds`. Otherwise every local date from the start's to
// the end's gets the whole seconds that fall on it, counted from the start cut to a whole second,
// and the end's date gets what is left, so the parts always add up to `seconds`; the midnights come
// from the C library's local time zone, so days of 23 or 25 hours, months and several midnights
// are all counted right. Each end's date uses its own stored offset. A span that ends before it
// starts gives one part of 0 seconds on the end's date.
std::vector<DayPart> split_span_by_day(const LocalDateTime& start, const LocalDateTime& end,
                                       std::int64_t seconds);

}  // namespace orrely::tracker
