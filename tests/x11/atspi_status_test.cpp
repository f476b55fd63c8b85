// The desktop's accessibility switch over a private session bus with the real accessibility bus
// launcher, in temporary home and settings directories.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/x11/atspi_status.hpp"
#include "support/xvfb_session.hpp"

namespace orrely::x11_testing {
namespace {

using platform::x11::AtspiStatusSwitch;
using orrely::testing::read_line;

class AtspiStatusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dbus_ = testing::find_program("dbus-daemon");
        if (!dbus_ || ::access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0 || !testing::find_program("gsettings"))
            GTEST_SKIP() << "dbus-daemon, gsettings or at-spi2-core is not installed";
        root_ = std::filesystem::temp_directory_path() / ("orrely-a11y-switch-" + std::to_string(::getpid()));
        for (const char* d : {"home", "config", "runtime"}) std::filesystem::create_directories(root_ / d);
        std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
        // This process's settings go through the same private bus and directories (GLib reads
        // them on first use, and every test runs in a process of its own).
        env_ = {"HOME=" + (root_ / "home").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(), "XDG_DATA_DIRS=/usr/local/share:/usr/share",
                "XDG_DATA_HOME=" + (root_ / "data").string()};
        for (const auto& e : env_) {
            const auto eq = e.find('=');
            set_env(e.substr(0, eq), e.substr(eq + 1));
        }

        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "AT_SPI_BUS_ADDRESS"};
        argv.insert(argv.end(), env_.begin(), env_.end());
        argv.insert(argv.end(), {*dbus_, "--session", "--nofork", "--print-address=1"});
        bus_ = testing::spawn_process(argv, {}, -1, out[1]);
        ::close(out[1]);
        address_ = read_line(out[0], std::chrono::seconds(10));
        ::close(out[0]);
        ASSERT_FALSE(address_.empty()) << "the session bus did not start";
        set_env("DBUS_SESSION_BUS_ADDRESS", address_);
    }

    void set_env(const std::string& name, const std::string& value) {
        const char* old = ::getenv(name.c_str());
        saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    void TearDown() override {
        // The settings written here went through GLib's shared connection to this bus, which by
        // default ends the process when the bus goes away.
        if (!address_.empty()) {
            if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
                g_dbus_connection_set_exit_on_close(shared, FALSE);
                g_object_unref(shared);
            }
        }
        // The launcher and the settings service end with the bus.
        testing::stop_process(bus_);
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
        for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

    // A method call on the private bus, as a desktop tool would make it (activation allowed).
    GVariant* call(const char* name, const char* path, const char* interface, const char* method,
                   GVariant* parameters, const char* reply_type) {
        GError* error = nullptr;
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!c) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return nullptr;
        }
        GVariant* reply = g_dbus_connection_call_sync(c, name, path, interface, method, parameters,
                                                      reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (error) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
        return reply;
    }

    bool launcher_running() {
        GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               g_variant_new("(s)", "org.a11y.Bus"), "(b)");
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    // Starts the launcher the way an accessible application does: by asking for the bus's address.
    void start_launcher() {
        if (GVariant* reply = call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)"))
            g_variant_unref(reply);
    }

    void set_enabled_elsewhere(bool on) {
        if (GVariant* reply = call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                   g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)),
                                   nullptr))
            g_variant_unref(reply);
    }

    std::string gnome_setting() {
        std::string command = "/usr/bin/env";
        for (const auto& e : env_) command += " '" + e + "'";
        command += " DBUS_SESSION_BUS_ADDRESS='" + address_ +
                   "' gsettings get org.gnome.desktop.interface toolkit-accessibility 2>&1";
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return "";
        std::array<char, 256> buf{};
        std::string out;
        while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
        ::pclose(p);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    std::optional<std::string> dbus_;
    std::filesystem::path root_;
    std::vector<std::string> env_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    std::string address_;
    pid_t bus_ = -1;
};

TEST_F(AtspiStatusTest, NoSessionBusMeansNoSwitch) {
    AtspiStatusSwitch missing([this] { return std::optional("unix:path=" + (root_ / "no-such-bus").string()); });
    EXPECT_EQ(missing.is_enabled(), std::nullopt);
    EXPECT_FALSE(missing.enable());
    AtspiStatusSwitch none([] { return std::optional<std::string>(); });
    EXPECT_EQ(none.is_enabled(), std::nullopt);
}

TEST_F(AtspiStatusTest, AskingDoesNotStartTheLauncher) {
    AtspiStatusSwitch desktop([this] { return std::optional(address_); });
    EXPECT_EQ(desktop.is_enabled(), std::nullopt);
    EXPECT_FALSE(launcher_running());
}

TEST_F(AtspiStatusTest, ReadsThePropertyAfreshAndEnablesItWithTheGnomeSetting) {
    start_launcher();
    ASSERT_TRUE(launcher_running());
    AtspiStatusSwitch desktop;  // the session bus of the environment
    EXPECT_EQ(desktop.is_enabled(), false);
    EXPECT_EQ(gnome_setting(), "false");

    EXPECT_TRUE(desktop.enable());
    EXPECT_EQ(desktop.is_enabled(), true);
    EXPECT_EQ(gnome_setting(), "true");
    // Chromium, where installed, is started from the menu with the option that shows its pages.
    const auto chromium_entry = root_ / "data" / "applications" / "chromium.desktop";
    const bool chromium = std::filesystem::exists("/usr/share/applications/chromium.desktop");
    EXPECT_EQ(std::filesystem::exists(chromium_entry), chromium);

    // Switched off by another program: the next read says so.
    set_enabled_elsewhere(false);
    bool off = false;
    for (int i = 0; i < 100 && !off; ++i) {
        off = desktop.is_enabled() == false;
        if (!off) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(off);
    EXPECT_FALSE(std::filesystem::exists(chromium_entry)) << "the entry goes with the switch";
}

}  // namespace
}  // namespace orrely::x11_testing
