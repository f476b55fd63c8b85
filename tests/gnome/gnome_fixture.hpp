#pragma once
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gnome/gnome_shell_session.hpp"
#include "platform/backend_switch.hpp"
#include "platform/wayland/gnome_backend.hpp"
#include "platform/wayland/gnome_extension.hpp"
#include "platform/workspace.hpp"
#include "support/new_windows.hpp"
#include "support/sway_session.hpp"
#include "tracker/notification.hpp"

namespace orrely::gnome_testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One GNOME Shell for the whole test program. Orrely's code starts against it as at a first login
// (installing and enabling its extension, and falling back), the Shell restarts as at the next
// login, and then the capture runs on the GNOME Shell backend. A thread turns the default main
// context and stands for the main thread.
struct GnomeWorld {
    static constexpr const char* kHelperUuid = "activate-helper@orrely.test";

    std::unique_ptr<testing::GnomeShellSession> shell;
    GDBusConnection* ours = nullptr;      // owns net.zennary.Orrely, as the application does
    GDBusConnection* stranger = nullptr;  // any other client of the bus
    std::atomic<bool> stopping{false};
    std::thread main_thread;
    std::string failure;  // why the world is not ready

    GDBusConnection* spare = nullptr;     // for starts beside the capture's
    // The first start, before the extension runs: what it said, and whether it listened all the same.
    platform::wayland::GnomeShellBackend::Start first;
    bool first_listened = false;
    bool first_running = true;
    std::vector<std::string> enabled_after_first;
    // After the new login, with the extension running.
    double state_after_login = -1;
    std::string message_after_login;
    bool running_after_login = false;

    // Orrely started while the extension was off one way, then the user switched it on.
    struct SwitchedOn {
        std::string way;
        std::string message;  // what the start said
        bool listened = false;
        bool running_at_start = true;
        bool taken_up = false;  // the extension's side is in use after the switch-on
        std::optional<platform::RunningApplication> front;  // the window in front then, as the switch tells
        double seconds = -1;  // from the switch-on to the window in front being known
    };
    // Taken out of enabled-extensions, all extensions off: each with a start and a switch of its own.
    std::vector<SwitchedOn> switched_on;
    // The capture's own start: switched off in the Extensions app (DisableExtension), then on.
    SwitchedOn capture_start;
    std::optional<tracker::Window> window_at_switch_on;  // the capture's first snapshot after it
    std::unique_ptr<testing::WaylandClient> front_client;
    platform::wayland::GnomeShellBackend::Start second;
    std::shared_ptr<platform::BackendSwitch> switched;
    // What the capture told the user as the extension stopped or ran again: (line, notification).
    std::mutex told_mutex;
    std::vector<std::pair<std::string, std::string>> told;
    std::vector<std::pair<std::string, std::string>> told_so_far() {
        std::lock_guard lock(told_mutex);
        return told;
    }

    static GnomeWorld& get();
    ~GnomeWorld();
};

// Has the test's helper extension focus the window titled `title` (waits for it to be mapped).
bool activate_window(GDBusConnection* bus, const std::string& title);

// Calls org.gnome.Shell.Extensions `method` (EnableExtension, DisableExtension) for extension
// `uuid` (Orrely's unless said), as the Extensions app does; whether the Shell did it.
bool shell_extensions(GDBusConnection* bus, const char* method,
                      const char* uuid = platform::wayland::kGnomeExtensionUuid);

// Calls the test's window extension's `method` that takes a window title and answers a boolean
// (Shown, Minimize, Close); false when it did not answer.
bool test_extension_says(GDBusConnection* bus, const char* method, const std::string& title);

// Calls the test's window extension's `method` with `parameters` and no answer (Overview, Search);
// whether it was answered.
bool test_extension_call(GDBusConnection* bus, const char* method, GVariant* parameters);

// Whether the Shell's overview is fully shown, as the test's window extension tells it.
bool overview_shown(GDBusConnection* bus);

// The titles of every window the Shell manages, as the test's window extension tells them, one a line.
std::string window_titles(GDBusConnection* bus);

// The title of the window that has the focus, as the Shell tells the test's window extension (""
// for none).
std::optional<std::string> focused_title(GDBusConnection* bus);

// Sets org.gnome.shell `key` (a list) with Orrely's extension in it (`ours`) or not, the rest kept.
void list_extension(const char* key, bool ours);

// The state GNOME Shell reports for Orrely's extension, waited for up to `wait` until `done` holds.
template <typename Done>
double wait_for_extension_state(testing::GnomeShellSession& shell, Done done,
                                std::chrono::seconds wait = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    double state = -1;
    do {
        state = shell.extension_state(platform::wayland::kGnomeExtensionUuid, std::chrono::seconds(0));
        if (done(state)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return state;
}

class GnomeCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::GnomeShellSession::installed() || !testing::find_program("python3"))
            GTEST_SKIP() << "gnome-shell, dbus-daemon or python3 is not installed";
        ASSERT_TRUE(world().failure.empty()) << world().failure;
        settle();
    }
    // Windows of an earlier test may still be closing, and the Shell then focuses another one:
    // what that reports is dropped until a second passes without a report.
    static void settle() {
        while (notification::notification_channel().recv_for(std::chrono::seconds(1))) {
        }
    }
    static GnomeWorld& world() { return GnomeWorld::get(); }
    static void drain() { testing::drain_notifications(); }
    static std::optional<tracker::Window> next_window(
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return testing::next_new_window(timeout);
    }
    static void expect_quiet() {
        auto w = next_window(std::chrono::milliseconds(1500));
        EXPECT_FALSE(w) << "a snapshot of \"" << (w ? w->title.value_or("") : "") << "\"";
    }
    // A window of the headless Shell gets the focus only when asked: through the test's helper
    // extension, as a click would. Waits for the window to be mapped.
    static bool activate(const std::string& title);
    static std::unique_ptr<testing::WaylandClient> client(const std::string& app_id,
                                                          const std::vector<std::string>& titles) {
        auto c = std::make_unique<testing::WaylandClient>(
            world().shell->runtime_dir(), testing::GnomeShellSession::kWaylandName, app_id, titles);
        return c->ready() ? std::move(c) : nullptr;
    }
    // Whether the capture watches the title of the window titled `title` (waits up to 5 s).
    static bool wait_until_watched(const std::string& title) {
        for (int i = 0; i < 500; ++i) {
            if (world().second.backend->watches_title_of(title)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Mutter's idle time as the test reads it itself, in milliseconds.
    static std::optional<std::uint64_t> idle_ms();
    // One pointer move through Mutter's remote desktop interface, as input a device makes.
    static bool move_pointer();
};

}  // namespace orrely::gnome_testing
