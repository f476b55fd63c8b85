#include "tracker/executor.hpp"

#include <chrono>
#include <utility>

#include "tracker/idle_seconds.hpp"
#include "tracker/match_window_keywords.hpp"
#include "tracker/writers.hpp"

namespace orrely::tracker {
namespace {

bool same_title(const Window& a, const Window& b) {
    return a.title == b.title;
}

Attribution match_new_window(AppState& app_state, const Window& w) {
    MatcherReadLocks locks(app_state);
    return match_window_keywords({{&w.title, &*locks.title},
                                  {&w.url, &*locks.url},
                                  {&w.executable_name, &*locks.executable},
                                  {&w.bundle_identifier, &*locks.executable}},
                                 *locks.index);
}

bool focus_rule(std::optional<bool> closing_productive, std::optional<bool> new_productive,
                std::int64_t closed_seconds) {
    if (new_productive != true) return false;
    if (closing_productive == true) return true;
    return !closing_productive.has_value() && closed_seconds <= kFocusGraceSeconds;
}

void on_new_window(const AppHandle& app, TrackerState& state, Window w, Clock& clock) {
    if (idle_seconds.load() >= kAwaySeconds) {
        state.last_window = std::move(w);  // away: nothing is matched or stored
        return;
    }
    if (same_title(w, state.last_window)) return;
    if (!w.executable_name || w.executable_name->empty()) {
        state.last_keywords.clear();
        state.last_categories.clear();
        return;
    }

    AppState& app_state = app.app_state();
    Attribution matched = match_new_window(app_state, w);

    std::vector<std::int64_t> closing_keywords =
        std::exchange(state.last_keywords, std::move(matched.keywords));
    std::vector<std::int64_t> closing_categories =
        std::exchange(state.last_categories, std::move(matched.categories));

    Window closed = std::move(state.last_window);
    closed.date_to = clock.now_local();
    closed.seconds =
        std::chrono::duration_cast<std::chrono::seconds>(closed.date_to.instant - closed.date_from.instant)
            .count();

    const std::optional<bool> closing_productive = state.last_productive;
    // The new window is current from here on, whatever happens to the closed span's writes: a failed
    // span is then never stored twice, and the next span starts where this one ended.
    state.last_window = std::move(w);
    state.last_productive = matched.productive;

    if (closed.seconds < kMinimumSpanSeconds) return;

    auto db = app_state.db.lock();
    const std::int64_t trigger_id = process_trigger(*db, closed);
    if (focus_rule(closing_productive, matched.productive, closed.seconds))
        process_focused_triggers(*db, trigger_id, closed.date_from, closed.date_to);
    if (closing_keywords.empty() && closing_categories.empty()) {
        process_uncategorized_report(*db, trigger_id, closed);
    } else {
        process_keyword_reports(*db, std::move(closing_keywords), closed, trigger_id);
        process_category_reports(*db, std::move(closing_categories), closed);
    }
    app.emit("newWindowData", state.last_window.seconds);
}

}  // namespace

void handle_notification(const AppHandle& app, TrackerState& state, notification::Notification message,
                         Clock& clock) {
    if (std::holds_alternative<notification::SystemSleep>(message)) return;  // the span stays open
    if (std::holds_alternative<notification::SystemWake>(message)) {
        state = TrackerState::starting_at(clock.now_local());  // the span open at sleep is discarded
        return;
    }
    on_new_window(app, state, std::move(std::get<notification::NewWindow>(message).window), clock);
}

void executor(const AppHandle& app, TrackerState& state, Channel<notification::Notification>& channel,
              Clock& clock) {
    handle_notification(app, state, channel.recv(), clock);
}

}  // namespace orrely::tracker
