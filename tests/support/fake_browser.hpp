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

// A GTK window standing for a browser: a toolbar of `filler` buttons (a browser's own controls)
// and two tab pages exposed as web documents with their address in "DocURL", the second one
// showing. Lines on standard input: "title <text>" renames the window; "spin <ms>" renames it every
// <ms> milliseconds ("Loading 1", "Loading 2", ...) until "still".
inline constexpr const char* kFakeBrowser = R"PY(
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Atk", "1.0")
from gi.repository import Atk, Gio, GLib, Gtk

SHOWN, TITLE, HIDDEN, FILLER = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
spinner = None
loads = 0


class Page(Atk.Object, Atk.Document):
    def __init__(self, address, showing, index):
        super().__init__()
        self.address, self.showing, self.index = address, showing, index
        self.set_role(Atk.Role.DOCUMENT_WEB)

    def do_get_document_attribute_value(self, name):
        return self.address if name == "DocURL" else None

    def do_ref_state_set(self):
        states = Atk.StateSet.new()
        states.add_state(Atk.StateType.ENABLED)
        if self.showing:
            states.add_state(Atk.StateType.VISIBLE)
            states.add_state(Atk.StateType.SHOWING)
        return states

    def do_get_index_in_parent(self):
        return self.index


class Tab(Gtk.DrawingArea):
    def __init__(self, address, showing, index):
        super().__init__()
        self.page = Page(address, showing, index)

    def do_get_accessible(self):
        if self.page.get_parent() is None and self.get_parent() is not None:
            self.page.set_parent(self.get_parent().get_accessible())
        return self.page


def spin():
    global loads
    loads += 1
    window.set_title("Loading %d" % loads)
    return True


def on_input(channel, condition):
    global spinner
    line = channel.readline()
    if not line:
        app.quit()
        return False
    if line.startswith("title "):
        window.set_title(line[6:].rstrip("\n"))
    elif line.startswith("spin "):
        spinner = GLib.timeout_add(int(line[5:]), spin)
    elif line.startswith("still") and spinner is not None:
        GLib.source_remove(spinner)
        spinner = None
    return True


# On Wayland the window's app id is the program's name.
GLib.set_prgname("org.mozilla.firefox")
app = Gtk.Application(application_id="org.mozilla.firefox", flags=Gio.ApplicationFlags.NON_UNIQUE)


def on_activate(app):
    global window
    window = Gtk.ApplicationWindow(application=app, title=TITLE)
    outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    toolbar = Gtk.Box()
    for i in range(FILLER):
        toolbar.add(Gtk.Button(label="b%d" % i))
    outer.add(toolbar)
    box = Gtk.Box()
    box.add(Tab(HIDDEN, False, 0))
    box.add(Tab(SHOWN, True, 1))
    outer.add(box)
    window.add(outer)
    window.set_default_size(300, 200)
    window.show_all()
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready", flush=True)


app.connect("activate", on_activate)
app.run([sys.argv[0]])
)PY";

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

    // Null when either does not start. `dir` receives the program's script.
    static std::unique_ptr<FakeBrowser> start(const std::string& display, const std::filesystem::path& dir,
                                              const std::string& shown, const std::string& title,
                                              const std::string& hidden, int filler = 0) {
        return start_with({"-u", "WAYLAND_DISPLAY", "DISPLAY=" + display}, dir, shown, title, hidden, filler);
    }

    // The same on a Wayland compositor's socket `wayland_display` in `runtime_dir`. With
    // `share_bus_of`, the browser joins that one's session and accessibility bus (a second browser
    // process on the same desktop) instead of starting its own.
    static std::unique_ptr<FakeBrowser> start_wayland(const std::string& runtime_dir,
                                                      const std::string& wayland_display,
                                                      const std::filesystem::path& dir, const std::string& shown,
                                                      const std::string& title, const std::string& hidden,
                                                      const FakeBrowser* share_bus_of = nullptr) {
        return start_with({"-u", "DISPLAY", "XDG_RUNTIME_DIR=" + runtime_dir, "WAYLAND_DISPLAY=" + wayland_display,
                           "GDK_BACKEND=wayland"},
                          dir, shown, title, hidden, 0, share_bus_of);
    }

    // `display_env`: `env` arguments that put the program on its display.
    static std::unique_ptr<FakeBrowser> start_with(const std::vector<std::string>& display_env,
                                                   const std::filesystem::path& dir, const std::string& shown,
                                                   const std::string& title, const std::string& hidden, int filler,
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
            b->session_bus_ = spawn_process({"/usr/bin/env", "XDG_DATA_DIRS=/usr/local/share:/usr/share", *dbus,
                                             "--session", "--nofork", "--print-address=1"},
                                            {}, -1, out[1]);
            ::close(out[1]);
            b->bus_address_ = read_line(out[0], std::chrono::seconds(10));
            ::close(out[0]);
            if (b->bus_address_.empty()) return nullptr;
        }

        const auto script = dir / "fake_browser.py";
        if (!std::filesystem::exists(script)) std::ofstream(script) << kFakeBrowser;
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
        for (std::string a : {"DBUS_SESSION_BUS_ADDRESS=" + b->bus_address_, std::string("GNOME_ACCESSIBILITY=1"),
                              std::string("/usr/bin/python3"), script.string(), shown, title, hidden,
                              std::to_string(filler)})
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
        GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                      "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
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
