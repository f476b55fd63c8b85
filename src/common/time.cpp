#include "common/time.hpp"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "common/time_zone.hpp"

namespace orrely {
namespace {

using namespace std::chrono;

std::string two(unsigned v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02u", v % 100);
    return buf;
}

std::string date_text(year_month_day d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
}

struct Cursor {
    std::string_view s;
    size_t i = 0;
    bool at_end() const { return i >= s.size(); }
    char peek() const { return at_end() ? '\0' : s[i]; }
    bool digits(size_t n, int& out) {
        if (i + n > s.size()) return false;
        int v = 0;
        for (size_t k = 0; k < n; ++k) {
            char c = s[i + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        i += n;
        out = v;
        return true;
    }
    bool lit(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
};

// A parsed wall-clock time: whole seconds since the epoch (wide enough for any four-digit year)
// and the fraction, kept apart so nothing overflows before the range check.
struct Wall {
    std::int64_t seconds = 0;
    std::int64_t nanos = 0;
};

// Parses date, separator, time, optional fraction. Returns the wall-clock value (no offset applied).
std::optional<Wall> parse_wall(Cursor& c, bool allow_blank, bool allow_lower_t, std::string& why) {
    int y, mo, d, h, mi, se;
    if (!c.digits(4, y) || !c.lit('-') || !c.digits(2, mo) || !c.lit('-') || !c.digits(2, d)) {
        why = "input contains invalid characters";
        return std::nullopt;
    }
    char sep = c.peek();
    if (sep == 'T' || (allow_lower_t && sep == 't') || (allow_blank && sep == ' ')) {
        ++c.i;
    } else {
        why = c.at_end() ? "premature end of input" : "input contains invalid characters";
        return std::nullopt;
    }
    if (!c.digits(2, h) || !c.lit(':') || !c.digits(2, mi) || !c.lit(':') || !c.digits(2, se)) {
        why = c.at_end() ? "premature end of input" : "input contains invalid characters";
        return std::nullopt;
    }
    long long nanos = 0;
    if (c.lit('.')) {
        size_t start = c.i;
        int count = 0;
        while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
            if (count < 9) nanos = nanos * 10 + (c.peek() - '0');
            ++count;
            ++c.i;
        }
        if (c.i == start) {
            why = "input contains invalid characters";
            return std::nullopt;
        }
        for (int k = count; k < 9; ++k) nanos *= 10;
    }
    year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || se > 60) {
        why = "input is out of range";
        return std::nullopt;
    }
    if (se == 60) se = 59;  // leap second: keep the instant inside its minute
    std::int64_t day_count = sys_days(ymd).time_since_epoch().count();
    return Wall{day_count * 86400 + h * 3600 + mi * 60 + se, nanos};
}

// The UTC instant of a wall-clock time read at `offset`, when it lies in the supported range.
std::optional<Instant> to_instant(const Wall& wall, int offset, std::string& why) {
    std::int64_t utc = wall.seconds - offset;
    if (utc < kFirstSupportedSecond || utc >= kEndSupportedSecond) {
        why = kOutOfSupportedRange;
        return std::nullopt;
    }
    return Instant(seconds(utc) + nanoseconds(wall.nanos));
}

bool parse_offset(Cursor& c, bool required, int& offset, std::string& why) {
    char ch = c.peek();
    if (ch == 'Z' || ch == 'z') {
        ++c.i;
        offset = 0;
        return true;
    }
    if (ch == '+' || ch == '-') {
        ++c.i;
        int oh, om;
        if (!c.digits(2, oh) || !c.lit(':') || !c.digits(2, om) || oh > 23 || om > 59) {
            why = "input contains invalid characters";
            return false;
        }
        offset = (oh * 3600 + om * 60) * (ch == '-' ? -1 : 1);
        return true;
    }
    if (!required && c.at_end()) {
        offset = 0;
        return true;
    }
    why = c.at_end() ? "premature end of input" : "input contains invalid characters";
    return false;
}

}  // namespace

Instant now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }

int local_offset_at(Instant at) {
    follow_system_time_zone();
    std::time_t secs = system_clock::to_time_t(time_point_cast<system_clock::duration>(at));
    std::tm tm{};
    if (!localtime_r(&secs, &tm)) return 0;
    return static_cast<int>(tm.tm_gmtoff);
}

LocalDateTime to_local(Instant at) { return LocalDateTime{at, local_offset_at(at)}; }

LocalDateTime now_local() { return to_local(now_utc()); }

Stamp now_stamp() {
    const SteadyInstant steady = steady_clock::now();
    return Stamp{now_local(), steady};
}

nanoseconds elapsed_between(const Stamp& from, const Stamp& to) {
    if (from.steady && to.steady) return duration_cast<nanoseconds>(*to.steady - *from.steady);
    return to.wall.instant - from.wall.instant;
}

Stamp stamp_before(const Stamp& at, nanoseconds d) {
    Stamp earlier{to_local(at.wall.instant - d), std::nullopt};
    if (at.steady) earlier.steady = *at.steady - duration_cast<steady_clock::duration>(d);
    return earlier;
}

local_time<nanoseconds> wall_clock(const LocalDateTime& t) {
    return local_time<nanoseconds>(t.instant.time_since_epoch() + seconds(t.offset_seconds));
}

year_month_day local_date(const LocalDateTime& t) { return year_month_day(floor<days>(wall_clock(t))); }

std::string day_key(const LocalDateTime& t) { return date_text(local_date(t)); }
std::string day_key(year_month_day d) { return date_text(d); }

std::string fraction_text(nanoseconds sub) {
    long long n = sub.count();
    if (n == 0) return "";
    char buf[32];
    if (n % 1000000 == 0)
        std::snprintf(buf, sizeof buf, ".%03lld", n / 1000000);
    else if (n % 1000 == 0)
        std::snprintf(buf, sizeof buf, ".%06lld", n / 1000);
    else
        std::snprintf(buf, sizeof buf, ".%09lld", n);
    return buf;
}

namespace {
std::string utc_parts(Instant t, char sep) {
    auto day = floor<days>(t);
    hh_mm_ss<nanoseconds> tod(t - day);
    return date_text(year_month_day(day)) + sep + two(tod.hours().count()) + ":" + two(tod.minutes().count()) +
           ":" + two(static_cast<unsigned>(tod.seconds().count())) + fraction_text(tod.subseconds());
}
}  // namespace

std::string format_stored_utc(Instant t) { return utc_parts(t, ' ') + "+00:00"; }

std::string format_rfc3339_utc(Instant t) { return utc_parts(t, 'T') + "Z"; }

std::optional<Instant> parse_stored(std::string_view text, std::string* error) {
    Cursor c{text};
    std::string why;
    std::optional<Instant> result;
    int offset = 0;
    if (auto wall = parse_wall(c, true, false, why)) {
        if (!parse_offset(c, false, offset, why)) {
        } else if (!c.at_end()) {
            why = "trailing input";
        } else {
            result = to_instant(*wall, offset, why);
        }
    }
    if (!result && error) *error = why;
    return result;
}

std::optional<Instant> parse_rfc3339(std::string_view text, std::string* error) {
    Cursor c{text};
    std::string why;
    auto wall = parse_wall(c, true, true, why);
    int offset = 0;
    if (wall && parse_offset(c, true, offset, why)) {
        if (c.at_end()) {
            if (auto instant = to_instant(*wall, offset, why)) return instant;
        } else {
            why = "trailing input";
        }
    }
    if (error) *error = why;
    return std::nullopt;
}

}  // namespace orrely
