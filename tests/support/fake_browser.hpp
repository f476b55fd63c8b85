#pragma once
// A program standing for a browser on a private accessibility bus, for the capture's tests and
// measurements: a GTK window that exposes web documents over AT-SPI the way browsers do.
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/xvfb_session.hpp"

namespace orrely::testing {

// The browser-like program (tests/support/fake_browser.py): a GTK window whose two tab pages are
// web documents over AT-SPI, the second one showing, below a toolbar of `filler` buttons.
inline std::string fake_browser_script() {
    return std::string(ORRELY_SOURCE_DIR) + "/tests/support/fake_browser.py";
}

// The browser and the private session bus it talks on (whose activation starts the accessibility
// bus, which announces itself on the display's root window). Both end with this object.
class FakeBrowser {
  public:
    // Whether the programs it needs are installed.
    static bool available() {
        return find_program("dbus-daemon") && ::access("/usr/bin/env", X_OK) == 0 &&
               ::access("/usr/bin/python3", X_OK) == 0 &&
               ::access("/usr/libexec/at-spi-bus-launcher", X_OK) == 0;
    }

    // Null when either does not start.
    static std::unique_ptr<FakeBrowser> start(const std::string& display, const std::string& shown,
                                              const std::string& title, const std::string& hidden,
                                              int filler = 0) {
        return start_with({"-u", "WAYLAND_DISPLAY", "DISPLAY=" + display}, shown, title, hidden, filler);
    }

    // The same on a Wayland compositor's socket `wayland_display` in `runtime_dir`. With
    // `share_bus_of`, the browser joins that one's session and accessibility bus (a second browser
    // process on the same desktop) instead of starting its own.
    static std::unique_ptr<FakeBrowser> start_wayland(const std::string& runtime_dir,
                                                      const std::string& wayland_display,
                                                      const std::string& shown, const std::string& title,
                                                      const std::string& hidden,
                                                      const FakeBrowser* share_bus_of = nullptr) {
        return start_with({"-u", "DISPLAY", "XDG_RUNTIME_DIR=" + runtime_dir,
                           "WAYLAND_DISPLAY=" + wayland_display, "GDK_BACKEND=wayland"},
                          shown, title, hidden, 0, share_bus_of);
    }

    // `display_env`: `env` arguments that put the program on its display.
    static std::unique_ptr<FakeBrowser> start_with(const std::vector<std::string>& display_env,
                                                   const std::string& shown, const std::string& title,
                                                   const std::string& hidden, int filler,
                                                   const FakeBrowser* share_bus_of = nullptr) {
        std::unique_ptr<FakeBrowser> b(new FakeBrowser());
        if (share_bus_of) {
            b->bus_address_ = share_bus_of->bus_address_;
        } else {
            auto dbus = find_program("dbus-daemon");
            if (!dbus) return nullptr;
            int out[2];
            if (::pipe(out) != 0) return nullptr;
            // The accessibility bus launcher reads the system's settings schemas, which a test's
            // XDG_DATA_DIRS may hide; `env` sets it for the bus and what it starts.
            b->session_bus_ = spawn_process({"/usr/bin/env", "XDG_DATA_DIRS=/usr/local/share:/usr/share",
                                             *dbus, "--session", "--nofork", "--print-address=1"},
                                            {}, -1, out[1]);
            ::close(out[1]);
            b->bus_address_ = read_line(out[0], std::chrono::seconds(10));
            ::close(out[0]);
            if (b->bus_address_.empty()) return nullptr;
        }

        int in[2];
        int ready[2];
        if (::pipe(in) != 0) return nullptr;
        if (::pipe(ready) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return nullptr;
        }
        std::vector<std::string> argv{"/usr/bin/env"};
        argv.insert(argv.end(), display_env.begin(), display_env.end());
        for (std::string a : {"DBUS_SESSION_BUS_ADDRESS=" + b->bus_address_,
                              std::string("GNOME_ACCESSIBILITY=1"), std::string("/usr/bin/python3"),
                              fake_browser_script(), shown, title, hidden, std::to_string(filler)})
            argv.push_back(std::move(a));
        b->browser_ = spawn_process(argv, {}, in[0], ready[1]);
        ::close(in[0]);
        ::close(ready[1]);
        b->in_ = in[1];
        const bool up = read_line(ready[0], std::chrono::seconds(20)) == "ready";
        ::close(ready[0]);
        if (!up) return nullptr;
        return b;
    }

    // The address of the accessibility bus the browser speaks on (asked of its session bus), or
    // empty.
    std::string accessibility_bus() const {
        std::string result;
        GError* error = nullptr;
        GDBusConnection* session = g_dbus_connection_new_for_address_sync(
            bus_address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error) g_clear_error(&error);
        if (!session) return result;
        GVariant* reply = g_dbus_connection_call_sync(
            session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (error) g_clear_error(&error);
        if (reply) {
            const gchar* address = nullptr;
            g_variant_get(reply, "(&s)", &address);
            if (address) result = address;
            g_variant_unref(reply);
        }
        g_dbus_connection_close_sync(session, nullptr, nullptr);
        g_object_unref(session);
        return result;
    }

    ~FakeBrowser() {
        if (in_ >= 0) ::close(in_);
        stop_process(browser_);
        // The accessibility bus and its launcher end with the session bus.
        stop_process(session_bus_);
    }
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    pid_t pid() const { return browser_; }

    // One line to the program ("title <text>", "spin <ms>", "still").
    bool send(const std::string& line) {
        const std::string text = line + "\n";
        return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

  private:
    FakeBrowser() = default;
    pid_t session_bus_ = -1;  // none when sharing another browser's
    std::string bus_address_;
    pid_t browser_ = -1;
    int in_ = -1;
};

}  // namespace orrely::testing
