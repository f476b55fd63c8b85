#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "common/channel.hpp"
#include "state/app_handle.hpp"
#include "tracker/clock.hpp"
#include "tracker/match_window_keywords.hpp"
#include "tracker/notification.hpp"
#include "tracker/pending_spans.hpp"
#include "tracker/window.hpp"

namespace orrely::tracker {

// A change of the window in front while nothing is recorded (away, asleep): the window observed,
// or none (no active window), at `at`.
struct FrontChange {
    std::optional<Window> window;
    Stamp at;
};

// What the tracker thread keeps between messages: the current window, whose span is open, and the
// attribution it was given when it arrived (stored with its span when it closes).
struct TrackerState {
    Window last_window;
    std::optional<bool> last_productive;
    std::vector<std::int64_t> last_keywords;
    std::vector<std::int64_t> last_categories;
    // The newest observation handled (or the wake): a window observed before it is stale. None at
    // thread start, so that windows which waited in the channel for the tracker are all handled.
    std::optional<Stamp> observed_until;
    // Closed spans that could not be written yet; they outlive sleep and wake.
    PendingSpans pending;
    // AppState::data_generation as of the current window's span: a span is stored only while it
    // is still current.
    std::uint64_t data_generation = 0;
    // The user is away: last_window is the window in front, whose span is not open; it becomes
    // current again when input returns.
    bool away = false;
    // No window is active: nothing is current until a window is.
    bool no_window = false;
    // The display was lost: the process is ending and nothing more is recorded.
    bool ended = false;
    // The system sleeps: as while away, last_window is only the window in front.
    bool asleep = false;
    // While away or asleep: what came to the front after last_window, in order, so that when
    // recording starts again each change counts from its own moment.
    std::vector<FrontChange> while_paused{};
    // While spans wait: when they were last tried (or began to wait) without a new span.
    std::optional<Stamp> waiting_tried_at{};

    // The state at thread start: nothing is current (as when no window is active) until the first
    // window arrives, whose span starts at its own observation.
    static TrackerState starting_at(LocalDateTime at) { return starting_at(Stamp{at, std::nullopt}); }
    static TrackerState starting_at(const Stamp& at) {
        TrackerState state{Window::empty(at), {}, {}, {}, std::nullopt, {}, 0};
        state.no_window = true;
        return state;
    }
};

// Spans shorter than this are not stored; an unclassified window counts toward focus only up to
// kFocusGraceSeconds.
inline constexpr std::int64_t kMinimumSpanSeconds = 1;
inline constexpr std::int64_t kFocusGraceSeconds = 10;

// Receives one message from `channel` (waiting as long as it takes) and handles it. While closed
// spans wait to be written it waits at most their retry interval, and without a message tries to
// write them.
void executor(const AppHandle& app, TrackerState& state, Channel<notification::Notification>& channel,
              Clock& clock);

// Handles one message: sleep, wake, a new window (the stale, away, same-window and application
// rules, matching, closing and storing the current span, the focus rule, the event), the user
// going away and coming back, no active window, and the display lost.
//
// A span ends at the instant the capture observed the window that replaces it (the new window's
// date_from), not when the tracker gets to the message, so a message that waited behind a held db
// is stored with its real length. Its length is measured on the monotonic clock where both ends
// have a monotonic stamp, and its date_to is date_from plus that length: a step of the wall clock
// while it is open changes neither, and no window is dropped as stale because of one.
//
// Same window: a snapshot with the current window's title, application (bundle identifier, else
// name) and window identity (both absent count as equal) continues its span; it only brings the
// address its browser had not shown yet. Any other snapshot is another window. A window without a
// title, application name and identifier is no window: nothing is recorded for it, and the tracker
// starts that way, so nothing is recorded before the first real window.
//
// Away and asleep: the open span ends where input stopped (never before it began) or at the
// sleep, and is stored by the usual rules, with no focus mark (nothing productive follows it).
// Meanwhile the windows and "no window" reports are kept in order with their stamps; when input
// returns (or at the wake, unless the user is away) the window in front at that moment is current
// from it, matched anew, and the later changes are replayed in order by the usual rules. No active
// window: the open span ends at that instant and nothing is current until a window arrives, which
// starts its span from its observation. A window observed before the newest one already handled (or
// before the wake) is stale and dropped. A span shorter than kMinimumSpanSeconds is not stored and
// its time is carried: the new window's span starts where the dropped one started, so a title that
// changes faster than once a second loses no time; the carried time is part of the next closed span,
// including the length the focus rule compares with kFocusGraceSeconds.
//
// A closed span is stored in one transaction (trigger, focus mark, keyword links or uncategorized
// mark, day totals): all of it or none. Only the keywords and categories of its attribution that
// still exist are stored; a span whose keyword was deleted while it was current is uncategorized.
// No store waits on the database: a span the database does not take at once (another program's
// lock, a full disk, db held by a command) waits in memory and in the waiting list and is written,
// in order, before the next span or at a retry (see PendingSpans, save_span); the user is told when
// saving stops and when it works again. A span whose data was replaced while it was open (DataReplaced) is not stored.
// Throws the database or event error that stopped it; after a failed store the new window is
// already current, so the failed span is never stored twice and the next span starts where it
// ended.
void handle_notification(const AppHandle& app, TrackerState& state, notification::Notification message,
                         Clock& clock);

// Ends the open span at `end`, if one is open (not away, a window current), and saves it by the
// usual rules with no focus mark: as when the display is lost.
void close_open_span(const AppHandle& app, TrackerState& state, const Stamp& end);

// Stores a closed span in one transaction (trigger, focus mark, keyword links or uncategorized
// mark, day totals), with db held by the caller.
void store_span(storage::Connection& db, const ClosedSpan& span);

// The attribution of `w`: title, URL, application name and bundle identifier against the matchers.
Attribution match_window(AppState& app_state, const Window& w);

}  // namespace orrely::tracker
