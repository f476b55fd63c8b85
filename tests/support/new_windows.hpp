#pragma once
// What the capture sent to the tracker, read back by the capture suites.
#include <chrono>
#include <optional>
#include <variant>

#include "tracker/notification.hpp"

namespace orrely::testing {

// Drops every message waiting in the tracker's channel.
inline void drain_notifications() {
    while (notification::notification_channel().try_recv()) {
    }
}

// The next message's window when it is a NewWindow; nothing after `timeout` or for another message.
inline std::optional<tracker::Window> next_new_window(std::chrono::milliseconds timeout) {
    auto m = notification::notification_channel().recv_for(timeout);
    if (!m) return std::nullopt;
    auto* nw = std::get_if<notification::NewWindow>(&*m);
    return nw ? std::optional<tracker::Window>(nw->window) : std::nullopt;
}

}  // namespace orrely::testing
