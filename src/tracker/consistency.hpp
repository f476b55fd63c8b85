#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "storage/sqlite.hpp"

namespace orrely::tracker {

// One way in which the stored day totals disagree with the stored triggers.
struct Difference {
    enum class Kind {
        keyword_day,     // a keyword's total on one day
        category_day,    // a category's total on one day (category 0 is "Uncategorized")
        unaccounted,     // a trigger neither linked to a keyword nor listed as uncategorized
        double_counted,  // a trigger linked to a keyword and listed as uncategorized at once
    };
    Kind kind = Kind::keyword_day;
    std::int64_t id = 0;      // keyword, category or trigger id
    std::string day;          // "%F" local date of a day total; empty for a trigger
    std::int64_t stored = 0;  // a day total's stored seconds (0 when it has no row)
    std::int64_t recomputed = 0;

    friend bool operator==(const Difference&, const Difference&) = default;
};

// A one-line description, e.g. "category 4 on 2026-06-11: stored 75 s, recomputed 45 s".
std::string describe(const Difference& d);
std::ostream& operator<<(std::ostream& out, const Difference& d);

struct ConsistencyOptions {
    // Deleting activities keeps their time in the "Uncategorized" and Focus day totals, so by
    // default such a total may exceed what its remaining triggers add up to (never fall short of
    // it). Set this where no activity was deleted to require the two to be equal.
    bool nothing_deleted = false;
};

// Recomputes every day total from the stored triggers and lists where the stored totals differ.
// An empty list means the database is consistent.
//
// Each trigger's span counts as the tracker counts it (span_seconds: the whole seconds of the
// difference of its two instants, 0 for a span that ends before it starts), split at the local
// midnights by split_span_by_day in the current time zone.
// - A keyword's day total is the sum over the triggers linked to it.
// - A category's day total (categories other than 0 and 1) is the sum over the triggers linked to
//   any keyword of that category; a trigger counts once per category.
// - The "Uncategorized" total (category 0) is the sum over the triggers in uncategorized_triggers,
//   and the Focus total (category 1) the sum over the triggers in focused_triggers; see
//   ConsistencyOptions for the time of deleted activities. Keywords linked to a reserved category
//   add nothing to either, so such a link shows up as a reserved total that is too high.
// Categories are taken from the links between keywords and categories as they are now, so after
// such a link changes the totals differ until the next re-match.
// A day total without a row counts as 0 seconds, so a stored row of 0 seconds matches no row.
// Every trigger must also be either linked to a keyword or uncategorized, not both.
//
// The caller holds `db`; the check only reads, and throws the database error (a stored time that
// cannot be read included). Differences come in a stable order: day totals
// by kind, id and day, then triggers by id.
std::vector<Difference> check_day_totals(storage::Connection& db, const ConsistencyOptions& options = {});

}  // namespace orrely::tracker
