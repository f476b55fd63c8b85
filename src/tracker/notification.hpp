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
struct SystemSleep {};
struct SystemWake {};
// The stored activity was replaced or deleted at `at` (an import, "delete all data"): the span open
// then belongs to the data that is gone, and the window in front is current again from `at`, matched
// against the keywords stored now. `generation` is AppState::data_generation after the change.
struct DataReplaced {
    LocalDateTime at;
    std::uint64_t generation = 0;
};

// Before the process ends: the spans that wait to be written are tried once more, then `done` is set.
struct SaveWaiting {
    std::shared_ptr<std::promise<void>> done;
};

using Notification = std::variant<NewWindow, SystemSleep, SystemWake, DataReplaced, SaveWaiting>;

// The process-wide channel from capture to the tracker: any number of senders, one receiver.
// Made on first use and never destroyed.
inline Channel<Notification>& notification_channel() {
    static auto* channel = new Channel<Notification>();  // outlives every thread that may still send
    return *channel;
}

}  // namespace orrely::notification
