#include "tracker/executor.hpp"

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

#include "tracker/match_window_keywords.hpp"
#include "tracker/session_end.hpp"
#include "tracker/span_saving.hpp"
#include "tracker/writers.hpp"

namespace orrely::tracker {
namespace {

bool same_title(const Window& a, const Window& b) {
    return a.title == b.title;
}

bool focus_rule(std::optional<bool> closing_productive, std::optional<bool> new_productive,
                std::int64_t closed_seconds) {
    if (new_productive != true) return false;
    if (closing_productive == true) return true;
    return !closing_productive.has_value() && closed_seconds <= kFocusGraceSeconds;
}

// The ids of `ids` that still name a row of the query's table, in list order.
std::vector<std::int64_t> still_stored(storage::Connection& db, const char* exists_sql,
                                       const std::vector<std::int64_t>& ids) {
    std::vector<std::int64_t> kept;
    if (ids.empty()) return kept;
    auto exists = db.prepare(exists_sql);
    for (std::int64_t id : ids) {
        exists.reset();
        exists.bind(1, id);
        if (exists.step()) kept.push_back(id);
    }
    return kept;
}

}  // namespace

void store_span(storage::Connection& db, const ClosedSpan& span) {
    const Window& closed = span.window;
    storage::Transaction tx(db, "BEGIN IMMEDIATE");
    // The user may have deleted the keyword or a category while the window was current. Categories
    // count only through the keyword that brought them: without it the span is uncategorized.
    std::vector<std::int64_t> kept_keywords =
        still_stored(db, "SELECT 1 FROM keywords WHERE id = ?1;", span.keywords);
    std::vector<std::int64_t> kept_categories;
    if (!kept_keywords.empty())
        kept_categories = still_stored(db, "SELECT 1 FROM categories WHERE id = ?1;", span.categories);

    const std::int64_t trigger_id = process_trigger(db, closed);
    if (span.focused) process_focused_triggers(db, trigger_id, closed.date_from, closed.date_to);
    if (kept_keywords.empty() && kept_categories.empty()) {
        process_uncategorized_report(db, trigger_id, closed);
    } else {
        process_keyword_reports(db, std::move(kept_keywords), closed, trigger_id);
        process_category_reports(db, std::move(kept_categories), closed);
    }
    tx.commit();
}

Attribution match_window(AppState& app_state, const Window& w) {
    MatcherReadLocks locks(app_state);
    return match_window_keywords({{&w.title, &*locks.title},
                                  {&w.url, &*locks.url},
                                  {&w.executable_name, &*locks.executable},
                                  {&w.bundle_identifier, &*locks.executable}},
                                 *locks.index);
}

namespace {

// The attribution the current window's span is stored with when it closes.
void take_attribution(TrackerState& state, Attribution matched) {
    state.last_keywords = std::move(matched.keywords);
    state.last_categories = std::move(matched.categories);
    state.last_productive = matched.productive;
}

// The current window again, now with the address its browser had not shown yet when it became
// current (a new window whose page tree came later): the open span takes the address, and its
// attribution is made again with it, as if the address had come with the first snapshot.
bool took_late_address(const AppHandle& app, TrackerState& state, const Window& w) {
    Window& current = state.last_window;
    if (current.url || !w.url || w.bundle_identifier != current.bundle_identifier ||
        w.executable_name != current.executable_name || !current.executable_name || current.executable_name->empty())
        return false;
    current.url = w.url;
    take_attribution(state, match_window(app.app_state(), current));
    return true;
}

// `w`'s span closed at `end`: it ends no earlier than it began, and date_to is date_from plus its
// length, so the stored dates and the stored seconds agree whatever the wall clock did meanwhile.
Window closed_at(Window w, const Stamp& end) {
    const std::chrono::nanoseconds length =
        std::max(std::chrono::nanoseconds{0}, elapsed_between(w.start(), end));
    w.date_to = to_local(w.date_from.instant + length);
    w.seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
    return w;
}

// Ends the current span at `end` with nothing after it (away, no window, display lost): saved
// with its attribution, never as focus. The window stays in last_window without attribution.
void end_current_span(const AppHandle& app, TrackerState& state, const Stamp& end) {
    Window closed = closed_at(state.last_window, end);
    std::vector<std::int64_t> keywords = std::exchange(state.last_keywords, {});
    std::vector<std::int64_t> categories = std::exchange(state.last_categories, {});
    state.last_productive = std::nullopt;
    if (elapsed_between(state.last_window.start(), end).count() > 0) state.last_window.start_at(end);
    if (closed.seconds < kMinimumSpanSeconds) return;
    save_span(app, state, ClosedSpan{std::move(closed), std::move(keywords), std::move(categories), false});
}

// Makes `w` current with its own attribution, without closing anything (after an away or a time
// without any window). A window without an application name gets none: it is stored uncategorized.
void begin_span(const AppHandle& app, TrackerState& state, Window w) {
    Attribution matched;
    if (w.executable_name && !w.executable_name->empty()) matched = match_window(app.app_state(), w);
    take_attribution(state, std::move(matched));
    state.last_window = std::move(w);
}

void on_new_window(const AppHandle& app, TrackerState& state, Window w) {
    const Stamp observed = w.start();
    if (state.observed_until && elapsed_between(*state.observed_until, observed).count() < 0)
        return;  // stale
    state.observed_until = observed;

    if (state.away) {
        state.last_window = std::move(w);  // away: nothing is matched or stored
        state.no_window = false;
        return;
    }
    if (state.no_window) {
        state.no_window = false;
        begin_span(app, state, std::move(w));
        return;
    }
    if (same_title(w, state.last_window)) {
        took_late_address(app, state, w);
        return;
    }
    if (!w.executable_name || w.executable_name->empty()) {
        state.last_keywords.clear();
        state.last_categories.clear();
        return;
    }

    AppState& app_state = app.app_state();
    Attribution matched = match_window(app_state, w);

    std::vector<std::int64_t> closing_keywords =
        std::exchange(state.last_keywords, std::move(matched.keywords));
    std::vector<std::int64_t> closing_categories =
        std::exchange(state.last_categories, std::move(matched.categories));

    // The span ends where the capture saw the switch.
    Window closed = closed_at(std::move(state.last_window), observed);

    const std::optional<bool> closing_productive = state.last_productive;
    state.last_productive = matched.productive;

    if (closed.seconds < kMinimumSpanSeconds) {
        // Too short to store: its time goes on in the new window's span. (A window that waited in
        // the channel from before the tracker started is older than the start span; it keeps its
        // own, earlier start.)
        if (elapsed_between(closed.start(), observed).count() > 0) {
            w.date_from = closed.date_from;
            w.steady_from = closed.steady_from;
        }
        state.last_window = std::move(w);
        return;
    }

    // The new window is current from here on, whatever happens to the closed span's writes: a failed
    // span is then never stored twice, and the next span starts where this one ended.
    state.last_window = std::move(w);

    const bool focused = focus_rule(closing_productive, matched.productive, closed.seconds);
    save_span(app, state,
              ClosedSpan{std::move(closed), std::move(closing_keywords), std::move(closing_categories), focused});
}

void on_user_away(const AppHandle& app, TrackerState& state, const Stamp& since) {
    if (state.away) return;
    state.away = true;
    if (!state.no_window) end_current_span(app, state, since);
}

void on_user_back(const AppHandle& app, TrackerState& state, const Stamp& at) {
    if (!state.away) return;
    state.away = false;
    if (state.no_window) return;  // nothing in front: nothing becomes current
    Window w = std::move(state.last_window);
    // Current from the return, or from its own observation when it came to the front after that.
    if (elapsed_between(w.start(), at).count() > 0) w.start_at(at);
    begin_span(app, state, std::move(w));
}

void on_no_window(const AppHandle& app, TrackerState& state, const Stamp& at) {
    if (!state.observed_until || elapsed_between(*state.observed_until, at).count() > 0)
        state.observed_until = at;
    if (state.no_window) return;
    state.no_window = true;
    if (!state.away) end_current_span(app, state, at);
    state.last_window = Window::empty(at);
}

void on_capture_lost(const AppHandle& app, TrackerState& state, const notification::CaptureLost& lost) {
    state.ended = true;
    bool saved = false;
    try {
        if (!state.away && !state.no_window) end_current_span(app, state, lost.at);
        saved = state.pending.empty();
    } catch (...) {
        if (lost.saved) lost.saved->set_value(false);
        throw;
    }
    if (lost.saved) lost.saved->set_value(saved);
}

}  // namespace

void close_open_span(const AppHandle& app, TrackerState& state, const Stamp& end) {
    if (!state.away && !state.no_window) end_current_span(app, state, end);
}

void handle_notification(const AppHandle& app, TrackerState& state, notification::Notification message,
                         Clock& clock) {
    using namespace notification;
    // Handled alike whether or not the process is ending already.
    if (auto* end = std::get_if<SessionEnd>(&message)) return end_session(app, state, *end);
    if (state.ended) {
        // The process is ending: the span was stored up to the loss, nothing after it is recorded.
        if (auto* lost = std::get_if<CaptureLost>(&message); lost && lost->saved)
            lost->saved->set_value(true);
        if (auto* save = std::get_if<SaveWaiting>(&message)) save_waiting_before_exit(app, state, *save);
        return;
    }
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, SystemSleep>) {
                // The span stays open.
            } else if constexpr (std::is_same_v<M, SystemWake>) {
                // The span open at sleep is discarded; the spans that wait to be written are not.
                PendingSpans pending = std::move(state.pending);
                const std::uint64_t generation = state.data_generation;
                state = TrackerState::waking_at(clock.now_stamp(), state.away);
                state.pending = std::move(pending);
                state.data_generation = generation;
            } else if constexpr (std::is_same_v<M, DataReplaced>) {
                restart_after_replacement(app, state, m);
            } else if constexpr (std::is_same_v<M, SaveWaiting>) {
                save_waiting_before_exit(app, state, m);
            } else if constexpr (std::is_same_v<M, NewWindow>) {
                on_new_window(app, state, std::move(m.window));
            } else if constexpr (std::is_same_v<M, UserAway>) {
                on_user_away(app, state, m.since);
            } else if constexpr (std::is_same_v<M, UserBack>) {
                on_user_back(app, state, m.at);
            } else if constexpr (std::is_same_v<M, NoWindow>) {
                on_no_window(app, state, m.at);
            } else if constexpr (std::is_same_v<M, CaptureLost>) {
                on_capture_lost(app, state, m);
            } else {
                static_assert(std::is_same_v<M, SessionEnd>);  // handled above
            }
        },
        message);
}

void executor(const AppHandle& app, TrackerState& state, Channel<notification::Notification>& channel,
              Clock& clock) {
    if (state.pending.empty()) return handle_notification(app, state, channel.recv(), clock);
    if (auto message = channel.recv_for(kWaitingRetryInterval))
        return handle_notification(app, state, std::move(*message), clock);
    save_span(app, state, std::nullopt);
}

}  // namespace orrely::tracker
