#include "tracker/executor.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <type_traits>
#include <utility>

#include "tracker/match_window_keywords.hpp"
#include "tracker/session_end.hpp"
#include "tracker/span_saving.hpp"
#include "tracker/writers.hpp"

namespace orrely::tracker {
namespace {

bool present(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// The application a window belongs to: its identifier, else its name.
const std::optional<std::string>& application_identity(const Window& w) {
    return present(w.bundle_identifier) ? w.bundle_identifier : w.executable_name;
}

// Two snapshots of one window: the same title, application and, where the display server tells
// windows apart, the same window. Two windows of one title are two spans.
bool same_window(const Window& a, const Window& b) {
    return a.title == b.title && application_identity(a) == application_identity(b) &&
           a.window_identity == b.window_identity;
}

// Nothing tells what it is: nothing is recorded for it, as when no window is active.
bool is_blank(const Window& w) {
    return !present(w.title) && !present(w.executable_name) && !present(w.bundle_identifier);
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
        w.executable_name != current.executable_name || w.window_identity != current.window_identity ||
        !present(current.executable_name))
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

bool paused(const TrackerState& state) {
    return state.away || state.asleep;
}

// No window is active from `at`: the open span ends there and nothing is current.
void enter_no_window(const AppHandle& app, TrackerState& state, const Stamp& at) {
    if (state.no_window) return;
    state.no_window = true;
    end_current_span(app, state, at);
    state.last_window = Window::empty(at);
}

// `w` comes to the front while recording: the same-window, application and switch rules.
void take_window(const AppHandle& app, TrackerState& state, Window w) {
    const Stamp observed = w.start();
    if (is_blank(w)) return enter_no_window(app, state, observed);
    if (state.no_window) {
        state.no_window = false;
        begin_span(app, state, std::move(w));
        return;
    }
    if (same_window(w, state.last_window)) {
        took_late_address(app, state, w);
        return;
    }
    if (!present(w.executable_name)) {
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

// The window in front (or none) after `change`, while nothing is recorded.
void put_in_front(TrackerState& state, FrontChange change) {
    if (change.window && !is_blank(*change.window)) {
        state.last_window = std::move(*change.window);
        state.no_window = false;
    } else {
        state.last_window = Window::empty(change.at);
        state.no_window = true;
    }
}

// Takes the changes seen up to `at` into the window in front; the later ones stay kept.
void fold_changes_until(TrackerState& state, const Stamp& at) {
    auto later = state.while_paused.begin();
    for (; later != state.while_paused.end() && elapsed_between(later->at, at).count() >= 0; ++later)
        put_in_front(state, std::move(*later));
    state.while_paused.erase(state.while_paused.begin(), later);
}

// Nothing is recorded from `at` on (the user left then, or the system sleeps): the open span ends
// there and is stored; the window stays in front.
void pause_recording(const AppHandle& app, TrackerState& state, const Stamp& at) {
    if (!state.no_window) end_current_span(app, state, at);
}

// Recording starts again at `at` (input came back, the system woke): the window in front then is
// current from `at` (or from its own observation, if later), matched anew, and each change seen after
// `at` is taken in order, from its own moment, as if it had come now.
void resume_recording(const AppHandle& app, TrackerState& state, const Stamp& at) {
    fold_changes_until(state, at);
    std::vector<FrontChange> later = std::exchange(state.while_paused, {});
    if (!state.no_window) {
        Window w = std::move(state.last_window);
        if (elapsed_between(w.start(), at).count() > 0) w.start_at(at);
        begin_span(app, state, std::move(w));
    }
    // A change whose span fails to store (an error of the event, say) does not cost the later ones:
    // they are all taken, and the first error is reported afterwards.
    std::exception_ptr failure;
    for (FrontChange& change : later) {
        try {
            if (change.window)
                take_window(app, state, std::move(*change.window));
            else
                enter_no_window(app, state, change.at);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void on_new_window(const AppHandle& app, TrackerState& state, Window w) {
    const Stamp observed = w.start();
    if (state.observed_until && elapsed_between(*state.observed_until, observed).count() < 0)
        return;  // stale
    state.observed_until = observed;

    if (paused(state)) {
        state.while_paused.push_back(FrontChange{std::move(w), observed});
        return;
    }
    take_window(app, state, std::move(w));
}

void on_user_away(const AppHandle& app, TrackerState& state, const Stamp& since) {
    if (state.away) return;
    const bool was_paused = paused(state);
    state.away = true;
    if (!was_paused) pause_recording(app, state, since);
}

void on_user_back(const AppHandle& app, TrackerState& state, const Stamp& at) {
    if (!state.away) return;
    state.away = false;
    if (!paused(state)) resume_recording(app, state, at);
}

void on_system_sleep(const AppHandle& app, TrackerState& state, const Stamp& at) {
    if (state.asleep) return;
    const bool was_paused = paused(state);
    state.asleep = true;
    if (!was_paused) pause_recording(app, state, at);
}

// A user who was away before the sleep stays away until input returns.
void on_system_wake(const AppHandle& app, TrackerState& state, const Stamp& at) {
    if (!state.asleep) return;
    state.asleep = false;
    if (!state.observed_until || elapsed_between(*state.observed_until, at).count() > 0)
        state.observed_until = at;
    if (!paused(state)) resume_recording(app, state, at);
}

void on_no_window(const AppHandle& app, TrackerState& state, const Stamp& at) {
    if (!state.observed_until || elapsed_between(*state.observed_until, at).count() > 0)
        state.observed_until = at;
    if (paused(state)) {
        state.while_paused.push_back(FrontChange{std::nullopt, at});
        return;
    }
    enter_no_window(app, state, at);
}

// The stored activity was replaced at `replaced.at`: what came to the front before then while
// nothing was recorded is folded into the window in front, which restarts from the change.
void on_data_replaced(const AppHandle& app, TrackerState& state, const notification::DataReplaced& replaced) {
    if (paused(state)) fold_changes_until(state, Stamp{replaced.at, std::nullopt});
    restart_after_replacement(app, state, replaced);
}

void on_capture_lost(const AppHandle& app, TrackerState& state, const notification::CaptureLost& lost) {
    bool saved = false;
    try {
        saved = end_recording(app, state, lost.at, false);
    } catch (...) {
        if (lost.saved) lost.saved->set_value(false);
        throw;
    }
    if (lost.saved) lost.saved->set_value(saved);
}

}  // namespace

void close_open_span(const AppHandle& app, TrackerState& state, const Stamp& end) {
    if (!paused(state) && !state.no_window) end_current_span(app, state, end);
}

void handle_notification(const AppHandle& app, TrackerState& state, notification::Notification message,
                         [[maybe_unused]] Clock& clock) {
    using namespace notification;
    // Handled alike whether or not the process is ending already.
    if (auto* end = std::get_if<SessionEnd>(&message)) return end_session(app, state, *end);
    if (state.ended) {
        // The process is ending: the span was stored up to the loss, nothing after it is recorded.
        if (auto* lost = std::get_if<CaptureLost>(&message); lost && lost->saved)
            lost->saved->set_value(true);
        return;
    }
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, SystemSleep>) {
                on_system_sleep(app, state, m.at);
            } else if constexpr (std::is_same_v<M, SystemWake>) {
                on_system_wake(app, state, m.at);
            } else if constexpr (std::is_same_v<M, DataReplaced>) {
                on_data_replaced(app, state, m);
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
    if (auto message = channel.recv_for(state.pending.retry_interval()))
        return handle_notification(app, state, std::move(*message), clock);
    save_span(app, state, std::nullopt);
}

}  // namespace orrely::tracker
