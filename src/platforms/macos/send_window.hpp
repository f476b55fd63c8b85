#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.hpp"
#include "common/time.hpp"
#include "platform/accessibility.hpp"
#include "tracker/notification.hpp"

namespace orrely::capture {

// Identity of the frontmost application as last recorded by the workspace handler; each behind
// its own mutex, never held together.
Mutex<std::optional<std::string>>& current_bundle_identifier();
Mutex<std::optional<std::string>>& current_app_name();

// The message that names a browser window's tab ("activeTab" or "currentTab") for a supported
// browser, compared byte for byte; nullopt for any other identifier.
std::optional<std::string_view> browser_tab_selector(std::string_view bundle_identifier);

// The active tab's address of the browser with this identifier: its window list, the first
// window, that window's tab, the tab's URL. Absent when any step has no answer.
std::optional<std::string> get_browser_url(const std::string& bundle_identifier);

// What a snapshot stands for.
enum class SnapshotKind {
    // `window` becomes the active window (another application, or another window of it).
    Activation,
    // `window`, which should be the active window, changed (its title): the snapshot is dropped
    // when another window has become active since.
    Change,
};

// Builds the snapshot of `window` (may be null) and sends it to the tracker as NewWindow.
//
// The snapshot carries the instant it was taken, so it may reach the tracker later without moving
// any span. Snapshots are sent in the order they were taken, by a thread of their own that also
// reads a browser's tab address; neither the main thread nor the observer thread ever waits for
// another application. A snapshot whose window is no longer the active one when it is due to be
// sent (a newer activation was taken meanwhile) is dropped: sent after it, it would end the newer
// window's span under an older title.
void send_window(const platform::ElementRef& window, SnapshotKind kind = SnapshotKind::Activation);

// Sends `message` on notification_channel after every snapshot taken before it.
void send_in_order(notification::Notification message);

// No window is active since `since` (now when not given): the last window was minimised or closed,
// the workspace is empty, the desktop itself is in front. Called by a capture backend, in order
// with its snapshots. Snapshots of the window that was active and not yet sent are dropped. The
// tracker hears of it only when no window becomes active within a second of `since`: a window
// manager passing through "none" during a switch changes nothing. While no window has come since
// the last "none", another one is not sent: the first keeps the moment it began.
void send_no_window(std::optional<Stamp> since = std::nullopt);

// The display server's connection is lost and the process is about to end: tells the tracker,
// after the snapshots already sent (those still waiting are dropped), and waits at most `wait`
// for it to store the open span up to now. True once it has.
bool send_capture_lost(std::chrono::milliseconds wait);

// How long "no window" must last before it counts.
inline constexpr std::chrono::milliseconds kNoWindowHold{1000};

}  // namespace orrely::capture
