#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/time.hpp"
#include "state/app_handle.hpp"

namespace orrely::tracker {

// A stored trigger as the re-match reads it.
struct StoredTrigger {
    std::int64_t id = 0;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> executable_name;
    std::optional<std::string> bundle_identifier;
    Instant date_from{};
    Instant date_to{};
};

struct RematchOptions {
    // Processors to plan for; 0 asks the system (configured processors, at least 1).
    std::size_t processors = 0;
    // Pages hold max(count / processors, min_page_size) triggers.
    std::int64_t min_page_size = 50000;
    // Runs in the worker before each trigger is matched (tests use it to slow or stop a worker).
    std::function<void(const StoredTrigger&)> before_each;
};

// Re-matches every stored trigger with the current matchers, holding db throughout, and emits
// "newWindowData" (null). Keyword links, keyword day totals and the day totals of every category
// but the reserved Uncategorized (0) and Focus (1) are rebuilt from the triggers. Each page is
// divided among several workers; a worker matches its slice (URL, title, application name, bundle
// identifier), splits each span by local day as the tracker does (span_seconds: the whole seconds
// of the difference of its two instants, 0 for a span that ends before it starts) and sums what its
// slice adds; the command waits until every worker of the page has handed over its sums, so a slow
// worker never loses results. Each (keyword, day) and (category, day) row is then written once.
// Every trigger is read, whatever its id (0 and below included). Keywords linked to a reserved
// category add nothing to it, and keywords or categories deleted since the matchers were built are
// left out.
//
// No recorded second is lost or counted twice: afterwards every trigger is linked to the keyword
// that matches it now or is listed in uncategorized_triggers, never both. A trigger that matches
// nothing now goes (or stays) on the list; one that matches leaves it.
//
// The reserved totals are rebuilt in the current time zone by one rule, for Uncategorized from the
// list and for Focus from focused_triggers (which the run never changes):
//   total(day) = kept(day) + the seconds on that day of the triggers listed after the run,
// where kept is the time of deleted activities: what the stored totals held beyond the listed
// triggers as split now. Which day a deleted activity's time belongs to cannot be known from what
// is stored, so it is kept on the day where it was recorded. After a change of time zone a listed
// trigger's time may have been recorded on a neighbouring day, which then seems to hold time of a
// deleted activity while the day it falls on now seems to hold too little; such a shortfall is taken
// out of the nearest days that seem to hold more, so the moved time is not kept a second time. The
// kept time is never below 0 nor above what was stored. Focus totals therefore change only where the
// zone changed or where they were short of their triggers.
//
// Consequently, in any one time zone, a run that changes no match changes no total, adding a keyword
// and removing it again restores every total, and a second run changes nothing; the first run after
// a change of zone moves the triggers' time onto the days of the new zone and keeps the time of
// deleted activities.
//
// The run is one transaction, so a crash or kill midway leaves the database as it was before. A
// failing statement rejects the run with the database error: what was written before it is kept
// (as a later run rebuilds it anyway), but the changes to the uncategorized list and the reserved
// totals are made together or not at all.
void match_past_triggers(const AppHandle& app);
void match_past_triggers(const AppHandle& app, const RematchOptions& options);

}  // namespace orrely::tracker
