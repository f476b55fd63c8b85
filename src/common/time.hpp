#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orrely {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// An instant together with the UTC offset that was local when it was taken. Arithmetic uses the
// instant; calendar dates and times of day use the stored offset.
struct LocalDateTime {
    Instant instant{};
    int offset_seconds = 0;

    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

Instant now_utc();
// The local offset in force at `at`, from the C library (so TZ applies).
int local_offset_at(Instant at);
LocalDateTime to_local(Instant at);
LocalDateTime now_local();

using SteadyInstant = std::chrono::steady_clock::time_point;

// A moment as capture and the tracker stamp it: the wall-clock instant, which is what is stored,
// and the monotonic instant, which spans are measured and ordered by, so that a step of the system
// clock moves no recorded second. The monotonic part is absent where only a wall-clock time is
// known; lengths and order then come from the wall clock.
struct Stamp {
    LocalDateTime wall;
    std::optional<SteadyInstant> steady;

    friend bool operator==(const Stamp&, const Stamp&) = default;
};

Stamp now_stamp();
// The time from `from` to `to`: monotonic where both have a monotonic part, else by the wall clock.
std::chrono::nanoseconds elapsed_between(const Stamp& from, const Stamp& to);
// The moment `d` before `at`, on both clocks.
Stamp stamp_before(const Stamp& at, std::chrono::nanoseconds d);

// Local wall-clock date and time of a LocalDateTime, by its own offset.
std::chrono::local_time<std::chrono::nanoseconds> wall_clock(const LocalDateTime& t);
std::chrono::year_month_day local_date(const LocalDateTime& t);

// "%F": the local calendar date, e.g. "2026-12-17".
std::string day_key(const LocalDateTime& t);
std::string day_key(std::chrono::year_month_day d);

// Fraction of a second as ".ddd", ".dddddd" or ".ddddddddd" (fewest digits that hold it exactly),
// or nothing when it is zero.
std::string fraction_text(std::chrono::nanoseconds sub_second);

// Stored trigger time: UTC "%F %T%.f%:z", e.g. "2026-12-17 08:15:02.250+00:00".
std::string format_stored_utc(Instant t);
// Instants are counted in nanoseconds in 64 bits, which reach from 1677 to 2262. Texts are read
// only when the instant lies in the years 1678 to 2261 (UTC), which leaves room on both sides
// for local offsets and day arithmetic; a date outside fails with kOutOfSupportedRange.
inline constexpr std::int64_t kFirstSupportedSecond = -9214560000;  // 1678-01-01T00:00:00Z
inline constexpr std::int64_t kEndSupportedSecond = 9214646400;     // 2262-01-01T00:00:00Z
inline constexpr const char* kOutOfSupportedRange = "date is outside the supported range (years 1678 to 2261)";

// Reads the stored form: date, blank or "T", time with optional fraction, optional offset
// ("+hh:mm", "-hh:mm", "Z"); no offset means UTC. On failure `error` (if given) receives a reason.
std::optional<Instant> parse_stored(std::string_view text, std::string* error = nullptr);

// RFC 3339 in UTC with "Z" and the same fraction rule, e.g. "2026-12-17T08:15:02.250Z".
std::string format_rfc3339_utc(Instant t);

// Strict RFC 3339 date-time with any offset. On failure `error` (if given) receives a reason.
std::optional<Instant> parse_rfc3339(std::string_view text, std::string* error = nullptr);

}  // namespace orrely
