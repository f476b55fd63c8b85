#pragma once
// What the capture sent to the tracker, read back by the capture suites.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "tracker/notification.hpp"

namespace orrely::testing {

// Drops every message waiting in the tracker's channel.
inline void drain_notifications() {
    while (notification::notification_channel().try_recv()) {
    }
}

// The next message's window when it is a NewWindow; nothing after `timeout` or for another message.
// A "no window" report (a window closed before the next one came) is passed over.
inline std::optional<tracker::Window> next_new_window(std::chrono::milliseconds timeout) {
    for (;;) {
        auto m = notification::notification_channel().recv_for(timeout);
        if (!m) return std::nullopt;
        if (std::holds_alternative<notification::NoWindow>(*m)) continue;
        auto* nw = std::get_if<notification::NewWindow>(&*m);
        return nw ? std::optional<tracker::Window>(nw->window) : std::nullopt;
    }
}

// A new application's window as its first snapshot should carry it.
struct ExpectedWindow {
    const char* app_id;  // what the window declares
    const char* title;
    const char* name;        // the application's name
    const char* identifier;  // and identifier
};

// The first snapshot of window `expected`: its title and application, no address, no seconds.
inline void expect_first_snapshot(const std::optional<tracker::Window>& w, const ExpectedWindow& expected) {
    ASSERT_TRUE(w) << expected.app_id;
    EXPECT_EQ(w->title, expected.title);
    EXPECT_EQ(w->executable_name, expected.name) << expected.app_id;
    EXPECT_EQ(w->bundle_identifier, expected.identifier) << expected.app_id;
    EXPECT_EQ(w->url, std::nullopt);
    EXPECT_EQ(w->seconds, 0);
}

// The next "no window" report among the next few messages (each waited for up to `wait`), stamped
// no earlier than `not_before`; the windows before it are passed over.
inline std::optional<notification::NoWindow> next_no_window(const Stamp& not_before,
                                                            std::chrono::milliseconds wait) {
    for (int i = 0; i < 5; ++i) {
        auto m = notification::notification_channel().recv_for(wait);
        if (!m) break;
        auto* none = std::get_if<notification::NoWindow>(&*m);
        if (!none) continue;
        EXPECT_TRUE(none->at.steady && *none->at.steady >= *not_before.steady) << "stamped before it began";
        return *none;
    }
    return std::nullopt;
}

// Snapshots are read (each waited for up to `wait`) until one titled `title` carries an address,
// which is returned; every one of that title must be the browser's and carry either no address or
// `expected`.
inline std::optional<std::string> address_of(const std::string& title, const std::string& expected,
                                             std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    for (int i = 0; i < 20; ++i) {
        auto w = next_new_window(wait);
        if (!w) return std::nullopt;
        if (w->title != title) continue;
        EXPECT_EQ(w->bundle_identifier, "org.mozilla.firefox");
        if (!w->url) continue;
        EXPECT_EQ(*w->url, expected);
        return w->url;
    }
    return std::nullopt;
}

// The first address read of a browser window titled `title` that has just come up. Its first
// snapshots may come before the browser has joined the accessibility bus: `retitle` renames the
// window (up to eight times, to `title` and a number) for new ones until one carries the address.
inline std::optional<std::string> first_address(const std::string& title, const std::string& expected,
                                                const std::function<bool(const std::string&)>& retitle) {
    // No more snapshots come of a title once one has gone without its address: a short wait.
    constexpr std::chrono::seconds kWait{1};
    std::optional<std::string> found = address_of(title, expected, kWait);
    for (int attempt = 0; attempt < 8 && !found; ++attempt) {
        const std::string next = title + " " + std::to_string(attempt);
        if (!retitle(next)) return std::nullopt;
        found = address_of(next, expected, kWait);
    }
    return found;
}

}  // namespace orrely::testing
