#pragma once
#include <cstdint>
#include <future>
#include <memory>
#include <variant>

#include "common/channel.hpp"
#include "tracker/window.hpp"

namespace orrely::notification {

struct NewWindow {
    tracker::Window window;
};
// The system goes to sleep at `at`, and wakes at `at`: stamped where the capture heard it, so a
// message that waited behind others is still dated right.
struct SystemSleep {
    Stamp at;
};
struct SystemWake {
    Stamp at;
};
// The stored activity was replaced or deleted at `at` (an import, "delete all data"): the span open
// then belongs to the data that is gone, and the window in front is current again from `at`, matched
// against the keywords stored now. `generation` is AppState::data_generation after the change.
struct DataReplaced {
    LocalDateTime at;
    std::uint64_t generation = 0;
};

// The user has been away since `since`, the moment input stopped (sent by the idle watcher once
// the idle time reaches the away threshold).
struct UserAway {
    Stamp since;
};
// Input came back at `at` after the user was away.
struct UserBack {
    Stamp at;
};
// No window is active from `at` (the last window minimised or closed, an empty workspace, the
// desktop itself), for a second or more.
struct NoWindow {
    Stamp at;
};
// The display server's connection was lost at `at`: the process is about to end. `saved` is set
// once the tracker has handled it (true when the open span is stored or there was none).
struct CaptureLost {
    Stamp at;
    std::shared_ptr<std::promise<bool>> saved;
};

// The session ends at `at` (Quit, a logout or shutdown, a closed terminal): the open span is stored
// up to `at`, the spans that wait get a last try, and nothing after is recorded. `saved` is set once
// the tracker has handled it: true when nothing is left unsaved.
struct SessionEnd {
    Stamp at;
    std::shared_ptr<std::promise<bool>> saved;
};

using Notification = std::variant<NewWindow, SystemSleep, SystemWake, DataReplaced, UserAway,
                                  UserBack, NoWindow, CaptureLost, SessionEnd>;

// The process-wide channel from capture to the tracker: any number of senders, one receiver.
// Made on first use and never destroyed.
inline Channel<Notification>& notification_channel() {
    static auto* channel = new Channel<Notification>();  // outlives every thread that may still send
    return *channel;
}

}  // namespace orrely::notification
