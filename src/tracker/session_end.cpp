#include "tracker/session_end.hpp"

#include "tracker/span_journal.hpp"
#include "tracker/span_saving.hpp"

namespace orrely::tracker {

void end_session(const AppHandle& app, TrackerState& state, const notification::SessionEnd& end) {
    bool saved = false;
    try {
        if (!state.ended) {
            state.ended = true;
            close_open_span(app, state, end.at);
        }
        if (!state.pending.empty()) save_span(app, state, std::nullopt);
        saved = state.pending.empty();
    } catch (...) {
        if (end.saved) end.saved->set_value(false);
        throw;
    }
    // Before the answer: the process may end as soon as it has it.
    if (saved)
        if (auto* journal = app.try_state<OpenSpanJournal>()) journal->remove();
    if (end.saved) end.saved->set_value(saved);
}

}  // namespace orrely::tracker
