#include "tracker/span_saving.hpp"

#include <exception>
#include <utility>

#include <sqlite3.h>

#include "tracker/span_journal.hpp"

namespace orrely::tracker {

namespace {

// The list file follows the spans that wait, before anything else can end the process.
void keep_waiting(const AppHandle& app, const TrackerState& state, bool written) {
    if (auto* journal = app.try_state<OpenSpanJournal>()) journal->keep_waiting(state.pending, written);
}

// The connection's busy wait for the length of a save: none on the tracker's own path, so a lock
// another program holds is met at once and the span is listed rather than waited for.
class BusyTimeout {
  public:
    BusyTimeout(storage::Connection& db, int ms) : db_(db) { sqlite3_busy_timeout(db_.raw(), ms); }
    ~BusyTimeout() { sqlite3_busy_timeout(db_.raw(), storage::kBusyTimeoutMs); }
    BusyTimeout(const BusyTimeout&) = delete;
    BusyTimeout& operator=(const BusyTimeout&) = delete;

  private:
    storage::Connection& db_;
};

}  // namespace

void save_span(const AppHandle& app, TrackerState& state, std::optional<ClosedSpan> span, DatabaseWait wait) {
    PendingSpans::Outcome outcome;
    std::exception_ptr emit_failure;
    bool discarded = false;
    {
        AppState& app_state = app.app_state();
        auto db = wait == DatabaseWait::none ? app_state.db.try_lock() : std::optional(app_state.db.lock());
        if (!db) {
            // A command holds db (a page's query, an export, a re-match): the span waits, listed,
            // and the next retry comes soon.
            if (span) outcome.given_up = state.pending.defer(std::move(*span));
        } else if (const auto now = app_state.data_generation.load(); now != state.data_generation) {
            // The data was replaced under the span: the span and those that wait belonged to what
            // is gone. The message on its way restarts the window in front; spans after this one
            // are stored again even should it never come.
            state.pending.discard();
            state.data_generation = now;
            discarded = true;
        } else {
            BusyTimeout busy(**db, wait == DatabaseWait::bounded ? kEndBusyTimeoutMs : 0);
            outcome = state.pending.save(**db, std::move(span));
            try {
                if (outcome.written > 0) app.emit("newWindowData", state.last_window.seconds);
            } catch (...) {
                emit_failure = std::current_exception();  // after the user has been told
            }
        }
    }
    keep_waiting(app, state, outcome.written > 0);
    if (discarded) return;
    tell_outcome(app, outcome);
    if (emit_failure) std::rethrow_exception(emit_failure);
}

void restart_after_replacement(const AppHandle& app, TrackerState& state,
                               const notification::DataReplaced& replaced) {
    state.data_generation = replaced.generation;
    state.pending.discard();
    keep_waiting(app, state, true);
    // The change is known by its wall-clock time only: the spans from it are measured on that clock.
    const Stamp at{replaced.at, std::nullopt};
    if (!state.observed_until || elapsed_between(*state.observed_until, at).count() > 0)
        state.observed_until = at;

    Window& front = state.last_window;
    if (elapsed_between(front.start(), at).count() > 0) front.start_at(at);
    front.date_to = front.date_from;
    front.seconds = 0;
    // The ids it was attributed to name rows of the data that is gone (or, after an import, other
    // keywords under the same ids).
    Attribution attribution;
    if (front.executable_name && !front.executable_name->empty())
        attribution = match_window(app.app_state(), front);
    state.last_keywords = std::move(attribution.keywords);
    state.last_categories = std::move(attribution.categories);
    state.last_productive = attribution.productive;
}

}  // namespace orrely::tracker
