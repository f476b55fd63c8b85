#pragma once
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "platform/x11/x11_backend.hpp"
#include "platforms/macos/capture.hpp"
#include "support/capture_main_loop.hpp"
#include "support/new_windows.hpp"
#include "support/x11_window_helper.hpp"
#include "support/xvfb_session.hpp"
#include "tracker/notification.hpp"

namespace orrely::x11_testing {

// One X server, window manager and capture for the whole test program, as in the application; a
// thread turns the default main context and stands for the main thread.
struct X11World {
    std::filesystem::path home;
    std::unique_ptr<testing::XvfbSession> session;
    std::shared_ptr<platform::x11::X11Backend> backend;
    testing::MainLoopThread main_thread;

    static X11World& get();
    ~X11World();

    // Desktop files the identity lookup sees (XDG_DATA_DIRS points only at our directory).
    static std::filesystem::path applications_dir();
};

class X11CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!X11World::get().session) GTEST_SKIP() << "Xvfb or openbox is not installed";
        drain();
    }
    static X11World& world() { return X11World::get(); }
    static const std::string& display() { return world().session->display(); }

    static void drain() {
        while (notification::notification_channel().try_recv()) {
        }
    }
    // Drops every message until none has come for a moment: what the window manager's last doings
    // still bring is gone too.
    static void drain_until_quiet() {
        while (notification::notification_channel().recv_for(std::chrono::milliseconds(300))) {
        }
    }
    static std::optional<notification::Notification> next_message(
        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return notification::notification_channel().recv_for(timeout);
    }
    static std::optional<tracker::Window> next_window(
        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        auto m = next_message(timeout);
        // A "no window" report (a window closed before the next one came) is passed over.
        while (m && std::holds_alternative<notification::NoWindow>(*m)) m = next_message(timeout);
        if (!m) return std::nullopt;
        auto* nw = std::get_if<notification::NewWindow>(&*m);
        return nw ? std::optional<tracker::Window>(nw->window) : std::nullopt;
    }
    // Skips snapshots until one with `title` (windows mapped together may be activated in turn).
    static std::optional<tracker::Window> window_titled(const std::string& title) {
        for (int i = 0; i < 20; ++i) {
            auto w = next_window();
            if (!w) return std::nullopt;
            if (w->title == title) return w;
        }
        return std::nullopt;
    }
    // Waits until the observer thread watches the window's title.
    static bool wait_until_watched(Window w, pid_t pid) {
        for (int i = 0; i < 500; ++i) {
            if (world().backend->watches_title(w, static_cast<int>(pid))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

}  // namespace orrely::x11_testing
