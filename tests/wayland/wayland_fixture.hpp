#pragma once
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/wayland/wlroots_backend.hpp"
#include "platforms/macos/capture.hpp"
#include "support/sway_session.hpp"
#include "support/new_windows.hpp"
#include "tracker/notification.hpp"

namespace orrely::wayland_testing {

// One compositor and capture for the whole test program, as in the application; a thread turns
// the default main context and stands for the main thread.
struct WaylandWorld {
    static constexpr std::chrono::milliseconds kIdleThreshold{300};

    std::filesystem::path home;
    std::unique_ptr<testing::SwaySession> sway;
    std::shared_ptr<platform::wayland::WlrootsBackend> backend;
    std::atomic<bool> stopping{false};
    std::thread main_thread;

    // The accessibility bus the capture reads browser addresses on: a test's own.
    std::mutex accessibility_mutex;
    std::string accessibility_bus;
    void set_accessibility_bus(std::string address) {
        std::lock_guard lock(accessibility_mutex);
        accessibility_bus = std::move(address);
    }

    static WaylandWorld& get();
    ~WaylandWorld();
};

class WaylandCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::SwaySession::installed()) GTEST_SKIP() << "sway is not installed";
        ASSERT_TRUE(world().sway) << "the headless compositor did not start";
        ASSERT_TRUE(world().backend) << "the compositor offers no foreign-toplevel manager";
        drain();
    }
    static WaylandWorld& world() { return WaylandWorld::get(); }
    static const testing::SwaySession& sway() { return *world().sway; }

    static void drain() { testing::drain_notifications(); }
    static std::optional<tracker::Window> next_window(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return testing::next_new_window(timeout);
    }
    // The first snapshot of a window just mapped: the compositor may announce it active before its
    // title, and then sends that title as a change.
    static std::optional<tracker::Window> new_window() {
        auto w = next_window();
        if (w && !w->title) w = next_window();
        return w;
    }
    // Nothing more arrives (a short quiet period; the capture sends everything within milliseconds).
    static void expect_quiet() {
        EXPECT_FALSE(notification::notification_channel().recv_for(std::chrono::milliseconds(400)));
    }
    // Waits until the observer thread watches the title of the window titled `title`.
    static bool wait_until_watched(const std::string& title) {
        for (int i = 0; i < 500; ++i) {
            if (world().backend->watches_title_of(title)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Focuses the window with this exact title.
    static bool focus(const std::string& title) { return sway().command("[title=\"^" + title + "$\"] focus"); }
};

}  // namespace orrely::wayland_testing
