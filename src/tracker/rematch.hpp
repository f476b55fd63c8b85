#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/channel.hpp"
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

// Seconds of one keyword or category on one local date.
struct DayRow {
    std::int64_t id = 0;
    std::int64_t seconds = 0;
    std::chrono::year_month_day date;
    friend bool operator==(const DayRow&, const DayRow&) = default;
};

// What a worker found for one trigger; both lists are empty when no keyword was attributed.
struct RematchResult {
    std::int64_t trigger_id = 0;
    std::vector<DayRow> keyword_rows;
    std::vector<DayRow> category_rows;
};

// Sent by a worker as its last message, however it ends (even by a panic).
struct WorkerEnded {};

using RematchMessage = std::variant<RematchResult, WorkerEnded>;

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
void rematch_worker(std::vector<StoredTrigger> slice, std::shared_ptr<RematchChannel> channel, AppHandle app,
                    std::function<void(const StoredTrigger&)> before_each = {});

// Re-matches every stored trigger with the current matchers, holding db throughout: clears the
// keyword links, the keyword day totals and the day totals of every category but the reserved
// Uncategorized and Focus, rebuilds them page by page, and emits "newWindowData" (null). Each page
// is divided among several workers; the command collects until every worker of the page has ended,
// so a slow worker never loses results. Throws the database or event error.
void match_past_triggers(const AppHandle& app);
void match_past_triggers(const AppHandle& app, const RematchOptions& options);

}  // namespace orrely::tracker
