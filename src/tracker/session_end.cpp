#include "tracker/session_end.hpp"

#include <cstdint>

#include "tracker/span_journal.hpp"
#include "tracker/span_saving.hpp"

namespace orrely::tracker {

bool end_recording(const AppHandle& app, TrackerState& state, const Stamp& at, bool retry_waiting) {
    auto* journal = app.try_state<OpenSpanJournal>();
    const std::uint64_t listed_before = state.pending.newest_serial();
    if (!state.ended) {
        // First the journal, up to the end and on the disk: should the store below not finish
        // before the process ends (a database another program holds), the next start stores it.
        if (journal) journal->keep_until(app, state, at);
        state.ended = true;
        // Stored at once or listed with the spans that wait, before anything waits for the database.
        close_open_span(app, state, at);
    }
    // The last try waits for the database within the end's bound; what it cannot store is on file.
    const bool closed_to_wait = state.pending.newest_serial() != listed_before;
    if ((retry_waiting || closed_to_wait) && !state.pending.empty())
        save_span(app, state, std::nullopt, DatabaseWait::bounded);
    const bool saved = state.pending.empty();
    // Before the answer: the process may end as soon as it has it.
    if (saved && journal) journal->remove();
    return saved;
}

void end_session(const AppHandle& app, TrackerState& state, const notification::SessionEnd& end) {
    bool saved = false;
    try {
        saved = end_recording(app, state, end.at, true);
    } catch (...) {
        if (end.saved) end.saved->set_value(false);
        throw;
    }
    if (end.saved) end.saved->set_value(saved);
}

}  // namespace orrely::tracker
