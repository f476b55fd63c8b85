#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/scripted/scripted_backend.hpp"
#include "platforms/macos/capture.hpp"
#include "tracker/notification.hpp"

namespace orrely::capture::testing {

// Capture runs once per process, as in the application; every test gets a fresh scripted world
// and its own process ids, so observers left from an earlier test never hear it.
class CaptureTest : public ::testing::Test {
  protected:
    static platform::scripted::ScriptedBackend& world() {
        static std::shared_ptr<platform::scripted::ScriptedBackend> backend = [] {
            auto b = platform::scripted::install_scripted_backend();
            start_capture();
            return b;
        }();
        return *backend;
    }

    void SetUp() override {
        world().reset();
        while (notification::notification_channel().try_recv()) {
        }
    }

    static int fresh_pid() {
        static int next = 100;
        return next += 10;
    }

    // Adds an app with one focused window and brings it to the front, waiting until the observer
    // thread watches both; the activation's snapshot is consumed. Returns the window id.
    int bring_up(int pid, const std::string& bundle, const std::string& name, const std::string& title) {
        world().add_app(pid, bundle, name);
        int window = world().add_window(pid, title);
        world().activate(pid);
        EXPECT_TRUE(world().wait_for_observer(pid, -1, "AXFocusedWindowChanged"));
        EXPECT_TRUE(world().wait_for_observer(pid, window, "AXTitleChanged"));
        auto first = next_window();
        EXPECT_TRUE(first && first->title == title);
        return window;
    }

    static std::optional<notification::Notification> next_message(
        std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        return notification::notification_channel().recv_for(timeout);
    }

    static std::optional<tracker::Window> next_window(
        std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        auto message = next_message(timeout);
        if (!message) return std::nullopt;
        auto* nw = std::get_if<notification::NewWindow>(&*message);
        if (!nw) return std::nullopt;
        return nw->window;
    }
};

}  // namespace orrely::capture::testing
