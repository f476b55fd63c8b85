#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/channel.hpp"
#include "common/time.hpp"
#include "state/app_handle.hpp"
#include "tracker/day_split.hpp"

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

// What a worker found for one trigger: the attributed keyword (none when nothing matched), that
// keyword's categories, and the trigger's span split by local day as the tracker splits it.
struct RematchResult {
    std::int64_t trigger_id = 0;
    std::vector<std::int64_t> keywords;
    std::vector<std::int64_t> categories;
    std::vector<DayPart> parts;
};

// Sent by a worker as its last message, however it ends (even by a panic).
struct WorkerEnded {};

// Results travel in batches, in the slice's order, to keep the channel cheap on large databases.
using RematchMessage = std::variant<std::vector<RematchResult>, WorkerEnded>;

// The channel of one page: the command receives, every worker of the page sends. Once the command
// closes it (page done or run abandoned), workers stop at their next result.
struct RematchChannel {
    Channel<RematchMessage> queue;
    std::atomic<bool> closed{false};
};

struct RematchOptions {
    // Processors to plan for; 0 asks the system (configured processors, at least 1).
    std::size_t processors = 0;
    // Pages hold max(count / processors, min_page_size) triggers.
    std::int64_t min_page_size = 50000;
    // Runs in the worker before each trigger is matched (tests use it to slow or stop a worker).
    std::function<void(const StoredTrigger&)> before_each;
};

// The body of one worker: matches its slice (URL, title, application name, bundle identifier),
// splits each span by local day and sends one result per trigger, in order, then WorkerEnded.
// A span counts the whole seconds of the difference of its two instants, as the tracker counts it.
void rematch_worker(std::span<const StoredTrigger> slice, std::shared_ptr<RematchChannel> channel, AppHandle app,
                    std::function<void(const StoredTrigger&)> before_each = {});

// Re-matches every stored trigger with the current matchers, holding db throughout, and emits
// "newWindowData" (null). Keyword links, keyword day totals and the day totals of every category
// but the reserved Uncategorized (0) and Focus (1) are rebuilt from the triggers; each page is
// divided among several workers and the command collects until every worker of the page has ended,
// so a slow worker never loses results. Day totals are summed in memory and each (keyword, day) and
// (category, day) row is written once. Keywords linked to a reserved category add nothing to it.
//
// No recorded second is lost or counted twice: afterwards every trigger is linked to the keyword
// that matches it now or is listed in uncategorized_triggers. A trigger that matches nothing now and
// was not listed goes back to the list and its seconds are added to the Uncategorized day totals; a
// listed trigger that now matches leaves the list and exactly its seconds are taken out of them
// (never below 0). Otherwise the Uncategorized totals stay as recorded, which keeps the time of
// activities deleted earlier, and Focus totals are never touched. Adding a keyword and removing it
// again therefore restores every total, and a second run changes nothing.
//
// The run is one transaction, so a crash or kill midway leaves the database as it was before. A
// failing statement rejects the run with the database error: what was written before it is kept
// (as a later run rebuilds it anyway), but the changes to the uncategorized list and its totals
// are made together or not at all.
void match_past_triggers(const AppHandle& app);
void match_past_triggers(const AppHandle& app, const RematchOptions& options);

}  // namespace orrely::tracker
