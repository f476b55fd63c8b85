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
// identifier), splits each span by local day as the tracker does (the whole seconds of the
// difference of its two instants) and sums what its slice adds; the command waits until every
// worker of the page has handed over its sums, so a slow worker never loses results. Each
// (keyword, day) and (category, day) row is then written once. Keywords linked to a reserved
// category add nothing to it, and keywords or categories deleted since the matchers were built are
// left out.
//
// No recorded second is lost or counted twice: afterwards every trigger is linked to the keyword
// that matches it now or is listed in uncategorized_triggers. A trigger that matches nothing now and
// was not listed goes back to the list and its seconds are added to the Uncategorized day totals; a
// listed trigger that now matches leaves the list and exactly its seconds are taken out of them
// (never below 0; a row left at 0 is removed). Otherwise the Uncategorized totals stay as recorded, which
// keeps the time of activities deleted earlier, and Focus totals are never touched. Adding a keyword and
// removing it again therefore restores every total, and a second run changes nothing.
//
// The run is one transaction, so a crash or kill midway leaves the database as it was before. A
// failing statement rejects the run with the database error: what was written before it is kept
// (as a later run rebuilds it anyway), but the changes to the uncategorized list and its totals
// are made together or not at all.
void match_past_triggers(const AppHandle& app);
void match_past_triggers(const AppHandle& app, const RematchOptions& options);

}  // namespace orrely::tracker
