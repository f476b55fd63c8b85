#pragma once
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/wayland/kwin_backend.hpp"
#include "platforms/macos/capture.hpp"
#include "support/xvfb_session.hpp"
#include "support/new_windows.hpp"
#include "tracker/notification.hpp"

namespace orrely::kwin_testing {

// A private session bus with a stand-in KWin (its scripting interface and the session's idle time)
// and the capture on the KWin backend, once for the whole test program; a thread turns the default
// main context and stands for the main thread.
struct KWinWorld {
    static constexpr std::uint32_t kIdleMilliseconds = 4200;

    std::filesystem::path home;
    pid_t bus_daemon = -1;
    GDBusConnection* ours = nullptr;
    GDBusConnection* kwin = nullptr;      // the stand-in, owner of org.kde.KWin
    GDBusConnection* stranger = nullptr;  // any other client of the bus
    std::shared_ptr<platform::wayland::KWinBackend> backend;
    std::atomic<bool> stopping{false};
    std::thread main_thread;

    std::mutex mutex;
    // The accessibility bus the capture reads browser addresses on: a test's own.
    std::string accessibility_bus;
    std::vector<std::string> scripting_calls;  // "unloadScript NAME", "loadScript PATH NAME", "start"
    std::string loaded_script;                 // the file's text when it was loaded

    static KWinWorld& get();
    ~KWinWorld();
};

// A process standing for an application's, so that the pid KWin reports is a live one.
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

class KWinCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::find_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(world().backend) << "the backend did not start against the stand-in KWin";
        drain();
    }
    static KWinWorld& world() { return KWinWorld::get(); }
    static void drain() { testing::drain_notifications(); }
    static std::optional<tracker::Window> next_window(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return testing::next_new_window(timeout);
    }
    static void expect_quiet() {
        EXPECT_FALSE(notification::notification_channel().recv_for(std::chrono::milliseconds(400)));
    }
    // Calls the report object as the script does, from `from` (KWin's connection by default);
    // true when the call was taken.
    static bool report(const char* method, GVariant* parameters, GDBusConnection* from = nullptr) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            from ? from : world().kwin, g_dbus_connection_get_unique_name(world().ours),
            platform::wayland::KWinBackend::kObjectPath, platform::wayland::KWinBackend::kInterface, method,
            parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (error) g_error_free(error);
        if (!reply) return false;
        g_variant_unref(reply);
        return true;
    }
    static bool wait_until_watched(const std::string& title) {
        for (int i = 0; i < 500; ++i) {
            if (world().backend->watches_title_of(title)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

}  // namespace orrely::kwin_testing
