#include "tracker/session_end.hpp"

#include <future>
#include <memory>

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

bool ask_tracker_to_end_session(Channel<notification::Notification>& channel, const Stamp& at,
                                std::chrono::milliseconds patience) {
    auto saved = std::make_shared<std::promise<bool>>();
    auto done = saved->get_future();
    channel.send(notification::SessionEnd{at, std::move(saved)});
    return done.wait_for(patience) == std::future_status::ready && done.get();
}

}  // namespace orrely::tracker
