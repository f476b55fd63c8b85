#include "tracker/executor.hpp"

#include <chrono>
#include <utility>

#include "tracker/idle_seconds.hpp"
#include "tracker/match_window_keywords.hpp"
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

// The current window again, now with the address its browser had not shown yet when it became
// current (a new window whose page tree came later): the open span takes the address, and its
// attribution is made again with it, as if the address had come with the first snapshot.
bool took_late_address(const AppHandle& app, TrackerState& state, const Window& w) {
    Window& current = state.last_window;
    if (current.url || !w.url || w.bundle_identifier != current.bundle_identifier ||
        w.executable_name != current.executable_name || !current.executable_name || current.executable_name->empty())
        return false;
    current.url = w.url;
    Attribution matched = match_window(app.app_state(), current);
    state.last_keywords = std::move(matched.keywords);
    state.last_categories = std::move(matched.categories);
    state.last_productive = matched.productive;
    return true;
}

void on_new_window(const AppHandle& app, TrackerState& state, Window w) {
    const Instant observed = w.date_from.instant;
    if (state.observed_until && observed < *state.observed_until) return;  // stale
    state.observed_until = observed;

    if (idle_seconds.load() >= kAwaySeconds) {
        state.last_window = std::move(w);  // away: nothing is matched or stored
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
    Window closed = std::move(state.last_window);
    closed.date_to = w.date_from;
    closed.seconds =
        std::chrono::duration_cast<std::chrono::seconds>(closed.date_to.instant - closed.date_from.instant)
            .count();

    const std::optional<bool> closing_productive = state.last_productive;
    state.last_productive = matched.productive;

    if (closed.seconds < kMinimumSpanSeconds) {
        // Too short to store: its time goes on in the new window's span. (A window that waited in
        // the channel from before the tracker started is older than the start span; it keeps its
        // own, earlier start.)
        if (closed.date_from.instant < w.date_from.instant) w.date_from = closed.date_from;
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

}  // namespace

void handle_notification(const AppHandle& app, TrackerState& state, notification::Notification message,
                         Clock& clock) {
    if (std::holds_alternative<notification::SystemSleep>(message)) return;  // the span stays open
    if (std::holds_alternative<notification::SystemWake>(message)) {
        PendingSpans pending = std::move(state.pending);
        const std::uint64_t generation = state.data_generation;
        state = TrackerState::waking_at(clock.now_local());  // the span open at sleep is discarded
        state.pending = std::move(pending);
        state.data_generation = generation;
        return;
    }
    if (auto* replaced = std::get_if<notification::DataReplaced>(&message)) {
        restart_after_replacement(app, state, *replaced);
        return;
    }
    if (auto* save = std::get_if<notification::SaveWaiting>(&message)) {
        save_waiting_before_exit(app, state, *save);
        return;
    }
    on_new_window(app, state, std::move(std::get<notification::NewWindow>(message).window));
}

void executor(const AppHandle& app, TrackerState& state, Channel<notification::Notification>& channel,
              Clock& clock) {
    if (state.pending.empty()) return handle_notification(app, state, channel.recv(), clock);
    if (auto message = channel.recv_for(kWaitingRetryInterval))
        return handle_notification(app, state, std::move(*message), clock);
    save_span(app, state, std::nullopt);
}

}  // namespace orrely::tracker
