#pragma once
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wayland/kwin_backend.hpp"
#include "platforms/macos/capture.hpp"
#include "support/kwin_session.hpp"
#include "support/new_windows.hpp"
#include "support/sway_session.hpp"
#include "tracker/notification.hpp"

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;

namespace orrely::kwin_testing {

// A headless KWin on a private session bus and the capture on the KWin backend, once for the
// whole test program, as in the application; a thread turns the default main context and stands
// for the main thread.
struct KWinWorld {
    static constexpr std::chrono::milliseconds kIdleThreshold{300};

    std::filesystem::path home;
    std::unique_ptr<testing::KWinSession> kwin;
    GDBusConnection* ours = nullptr;
    GDBusConnection* stranger = nullptr;  // any other client of the bus
    std::shared_ptr<platform::wayland::KWinBackend> backend;
    std::atomic<bool> stopping{false};
    std::thread main_thread;

    std::mutex mutex;
    // The accessibility bus the capture reads browser addresses on: a test's own.
    std::string accessibility_bus;

    static KWinWorld& get();
    ~KWinWorld();
};

// The options the tests' backends are made with.
platform::wayland::WaylandOptions test_options();
// A connection to the session bus at `address`.
GDBusConnection* connect_bus(const std::string& address);

// A process standing for an application's, so that a pid reported for it is a live one.
class Sleeper {
  public:
    Sleeper() : pid_(testing::spawn_process({"/bin/sleep", "60"})) {}
    ~Sleeper() { testing::stop_process(pid_); }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    std::string pid() const { return std::to_string(pid_); }

  private:
    pid_t pid_;
};

// A pointer and a keyboard of KWin's fake-input protocol (input standing for a user's), plugged in
// while this lives. KWin's seat offers a pointer only while some device has one (the headless KWin
// has none of its own), and a client binds its pointer a moment after the seat offers it: a device
// plugged in just for one click has that click lost by the clients, and is gone again before they
// could take the next. A test whose clients are clicked keeps one from before they start.
class FakeInput {
  public:
    FakeInput();
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    // Whether KWin offered the protocol and took the device.
    bool connected() const { return input_ != nullptr; }
    // Each says whether KWin took it all.
    bool move_by(double dx, double dy);
    // A click of the left button at (x, y), the pointer brought there first.
    bool click(double x, double y);
    // Key presses, Linux input event codes, each pressed and released.
    bool press_keys(const std::vector<std::uint32_t>& codes);

  private:
    bool roundtrip();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
};

class KWinCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::KWinSession::installed()) GTEST_SKIP() << "kwin_wayland or dbus-daemon is not installed";
        ASSERT_TRUE(world().kwin) << "the headless KWin did not start";
        ASSERT_TRUE(world().backend) << "KWin did not take the window report script";
        drain();
    }
    static KWinWorld& world() { return KWinWorld::get(); }
    static const testing::KWinSession& kwin() { return *world().kwin; }
    static void drain() { testing::drain_notifications(); }
    static std::optional<tracker::Window> next_window(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        return testing::next_new_window(timeout);
    }
    // The first snapshot with a title (KWin may announce a new window before its caption).
    static std::optional<tracker::Window> new_window() {
        auto w = next_window();
        if (w && (!w->title || w->title->empty())) w = next_window();
        return w;
    }
    static void expect_quiet() {
        EXPECT_FALSE(notification::notification_channel().recv_for(std::chrono::milliseconds(600)));
    }
    // Has KWin call the report object as the window report script does, with made-up facts.
    static bool report_from_kwin(const std::string& method, const std::vector<std::string>& arguments);
    // Calls the report object directly from the connection `from`; true when the call was taken.
    static bool report_from(GDBusConnection* from, const char* method, GVariant* parameters);
    // A native Wayland window (GTK) of app id `app_id` on the headless KWin.
    static std::unique_ptr<testing::WaylandClient> show(const std::string& app_id,
                                                        const std::vector<std::string>& titles) {
        return std::make_unique<testing::WaylandClient>(kwin().runtime_dir(), kwin().wayland_name(), app_id, titles);
    }
    // Moves the pointer by a pixel, through KWin's fake-input protocol: input as a user's.
    static bool move_pointer();
    static bool wait_until_watched(const std::string& title) {
        for (int i = 0; i < 1500; ++i) {
            if (world().backend->watches_title_of(title)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

}  // namespace orrely::kwin_testing
