#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "common/channel.hpp"
#include "state/app_handle.hpp"
#include "tracker/clock.hpp"
#include "tracker/notification.hpp"
#include "tracker/window.hpp"

namespace orrely::tracker {

// What the tracker thread keeps between messages: the current window, whose span is open, and the
// attribution it was given when it arrived (stored with its span when it closes).
struct TrackerState {
    Window last_window;
    std::optional<bool> last_productive;
    std::vector<std::int64_t> last_keywords;
    std::vector<std::int64_t> last_categories;

    // The empty window current from `at`, with no attribution.
    static TrackerState starting_at(LocalDateTime at) { return TrackerState{Window::empty(at), {}, {}, {}}; }
};

// Spans shorter than this are not stored; an unclassified window counts toward focus only up to
// kFocusGraceSeconds.
inline constexpr std::int64_t kMinimumSpanSeconds = 1;
inline constexpr std::int64_t kFocusGraceSeconds = 10;

// Receives one message from `channel` (waiting as long as it takes) and handles it.
void executor(const AppHandle& app, TrackerState& state, Channel<notification::Notification>& channel,
              Clock& clock);

// Handles one message: sleep, wake, or a new window (the away, same-title and application rules,
// matching, closing and storing the current span, the focus rule, the event). Throws the database
// or event error that stopped it; after a failed store the new window is already current, so the
// failed span is never stored twice and the next span starts where it ended.
void handle_notification(const AppHandle& app, TrackerState& state, notification::Notification message,
                         Clock& clock);

}  // namespace orrely::tracker
