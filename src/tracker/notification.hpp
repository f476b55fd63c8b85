#pragma once
#include <variant>

#include "common/channel.hpp"
#include "tracker/window.hpp"

namespace orrely::notification {

struct NewWindow {
    tracker::Window window;
};
struct SystemSleep {};
struct SystemWake {};

using Notification = std::variant<NewWindow, SystemSleep, SystemWake>;

// The process-wide channel from capture to the tracker: any number of senders, one receiver.
// Made on first use and never destroyed.
inline Channel<Notification>& notification_channel() {
    static auto* channel = new Channel<Notification>();  // outlives every thread that may still send
    return *channel;
}

}  // namespace orrely::notification
