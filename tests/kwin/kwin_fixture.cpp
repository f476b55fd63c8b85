#include "kwin_fixture.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orrely::kwin_testing {
namespace {

constexpr const char* kStandIn = R"(<node>
  <interface name="org.kde.kwin.Scripting">
    <method name="loadScript">
      <arg name="path" type="s" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="id" type="i" direction="out"/>
    </method>
    <method name="unloadScript">
      <arg name="name" type="s" direction="in"/>
      <arg name="unloaded" type="b" direction="out"/>
    </method>
    <method name="start"/>
  </interface>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="GetSessionIdleTime">
      <arg name="ms" type="u" direction="out"/>
    </method>
  </interface>
</node>)";

void on_stand_in_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* world = static_cast<KWinWorld*>(data);
    const std::string name = method;
    std::lock_guard lock(world->mutex);
    if (name == "loadScript") {
        const gchar *path = nullptr, *script = nullptr;
        g_variant_get(parameters, "(&s&s)", &path, &script);
        world->scripting_calls.push_back(std::string("loadScript ") + path + " " + script);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        world->loaded_script = text.str();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", 0));
    } else if (name == "unloadScript") {
        const gchar* script = nullptr;
        g_variant_get(parameters, "(&s)", &script);
        world->scripting_calls.push_back(std::string("unloadScript ") + script);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "start") {
        world->scripting_calls.push_back("start");
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", KWinWorld::kIdleMilliseconds));
    }
}

GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

bool own(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;
}

std::string read_address(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) <= 0) return "";
        if (c == '\n') return line;
        line += c;
    }
    return "";
}

void write_desktop_file(const std::filesystem::path& dir, const std::string& id, const std::string& body) {
    std::ofstream(dir / (id + ".desktop")) << "[Desktop Entry]\nType=Application\n" << body;
}

}  // namespace

KWinWorld& KWinWorld::get() {
    static std::unique_ptr<KWinWorld> world = [] {
        auto owned = std::make_unique<KWinWorld>();
        KWinWorld& w = *owned;
        w.home = std::filesystem::temp_directory_path() / ("orrely-kwin-test-" + std::to_string(::getpid()));
        const auto applications = w.home / "data" / "applications";
        std::filesystem::create_directories(applications);
        write_desktop_file(applications, "org.example.Alpha", "Name=Alpha Editor\nExec=true\n");
        write_desktop_file(applications, "org.mozilla.firefox", "Name=Firefox\nExec=true\n");
        ::setenv("HOME", w.home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (w.home / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (w.home / "data").c_str(), 1);

        auto dbus = testing::find_program("dbus-daemon");
        if (!dbus) return owned;
        int out[2];
        if (::pipe(out) != 0) return owned;
        w.bus_daemon = testing::spawn_process({*dbus, "--session", "--nofork", "--print-address=1"}, {}, -1, out[1]);
        ::close(out[1]);
        const std::string address = read_address(out[0]);
        ::close(out[0]);
        if (address.empty()) return owned;
        w.ours = connect(address);
        w.kwin = connect(address);
        w.stranger = connect(address);
        if (!w.ours || !w.kwin || !w.stranger) return owned;

        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kStandIn, nullptr);
        static const GDBusInterfaceVTable vtable = {&on_stand_in_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(w.kwin, "/Scripting", info->interfaces[0], &vtable, &w, nullptr, nullptr);
        g_dbus_connection_register_object(w.kwin, "/ScreenSaver", info->interfaces[1], &vtable, &w, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        if (!own(w.kwin, "org.kde.KWin") || !own(w.kwin, "org.freedesktop.ScreenSaver")) return owned;

        // The stand-in answers on the main context: it turns before the backend asks it anything.
        w.main_thread = std::thread([&w] {
            while (!w.stopping.load()) g_main_context_iteration(nullptr, TRUE);
        });
        platform::wayland::WaylandOptions options;
        options.watch_sleep = false;  // no system bus here; the backend would only say so
        options.accessibility_bus = [&w]() -> std::optional<std::string> {
            std::lock_guard lock(w.mutex);
            if (w.accessibility_bus.empty()) return std::nullopt;
            return w.accessibility_bus;
        };
        w.backend = platform::wayland::KWinBackend::create(options, w.ours, w.home.string());
        if (!w.backend) return owned;
        platform::install_backend(w.backend->backend());
        capture::start_capture();
        // The script's first report as it starts: no window is active.
        GVariant* reply = g_dbus_connection_call_sync(
            w.kwin, g_dbus_connection_get_unique_name(w.ours), platform::wayland::KWinBackend::kObjectPath,
            platform::wayland::KWinBackend::kInterface, "Activated", g_variant_new("(sssss)", "", "", "", "", "0"),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        return owned;
    }();
    return *world;
}

KWinWorld::~KWinWorld() {
    if (main_thread.joinable()) {
        stopping.store(true);
        g_main_context_wakeup(nullptr);
        main_thread.join();
    }
    testing::stop_process(bus_daemon);
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
}

}  // namespace orrely::kwin_testing
