#include "gnome/gnome_fixture.hpp"

#include <grp.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string_view>

#include "platform/backend.hpp"
#include "platform/wayland/gnome_extension.hpp"
#include "platform/wayland/session_backend.hpp"
#include "platforms/macos/capture.hpp"

namespace orrely::gnome_testing {
namespace {

GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

bool own(GDBusConnection* bus, const char* name) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;
}

std::vector<std::string> enabled_extensions() {
    GSettings* settings = g_settings_new("org.gnome.shell");
    gchar** list = g_settings_get_strv(settings, "enabled-extensions");
    std::vector<std::string> result;
    for (gchar** p = list; p && *p; ++p) result.emplace_back(*p);
    g_strfreev(list);
    g_object_unref(settings);
    return result;
}

}  // namespace

bool shell_extensions(GDBusConnection* bus, const char* method, const char* uuid) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", method,
        g_variant_new("(s)", uuid), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean done = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &done);
        g_variant_unref(reply);
    }
    return done == TRUE;
}

namespace {

void enable_too(const char* uuid) {
    GSettings* settings = g_settings_new("org.gnome.shell");
    gchar** list = g_settings_get_strv(settings, "enabled-extensions");
    GStrvBuilder* builder = g_strv_builder_new();
    g_strv_builder_addv(builder, const_cast<const char**>(list));
    g_strv_builder_add(builder, uuid);
    gchar** updated = g_strv_builder_end(builder);
    g_settings_set_strv(settings, "enabled-extensions", updated);
    g_settings_sync();
    g_strfreev(updated);
    g_strv_builder_unref(builder);
    g_strfreev(list);
    g_object_unref(settings);
}

// Orrely and GNOME Shell run as one user, as on a desktop: under root this test program becomes
// "nobody" (GNOME Shell will not run as root) before it starts anything. Two users would not share
// the settings: their clients flag changes to each other through files only their creator can write.
bool become_the_desktops_user() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
           ::setresuid(65534, 65534, 65534) == 0;
}

void set_up(GnomeWorld& w) {
    if (!become_the_desktops_user()) {
        w.failure = "cannot become user nobody";
        return;
    }
    w.shell = testing::GnomeShellSession::start();
    if (!w.shell) {
        w.failure = "GNOME Shell did not start";
        return;
    }
    const auto home = w.shell->home();
    const auto data = home / ".local" / "share";
    std::filesystem::create_directories(data / "applications");
    std::ofstream(data / "applications" / "org.example.Alpha.desktop")
        << "[Desktop Entry]\nType=Application\nName=Alpha Editor\nExec=true\n";
    std::ofstream(data / "applications" / "org.example.Beta.desktop")
        << "[Desktop Entry]\nType=Application\nName=Beta Viewer\nExec=true\n";
    // This process is Orrely in the Shell's session: the same home, settings and buses.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", w.shell->runtime_dir().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", w.shell->bus_address().c_str(), 1);
    ::unsetenv("GSETTINGS_BACKEND");
    // The settings go through the shared session-bus connection, which by default ends the process
    // when the bus goes away: here that is at the end of the test program.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
    }
    w.ours = connect(w.shell->bus_address());
    w.stranger = connect(w.shell->bus_address());
    w.spare = connect(w.shell->bus_address());
    if (!w.ours || !w.stranger || !w.spare || !own(w.ours, "net.zennary.Orrely")) {
        w.failure = "the session bus cannot be reached";
        return;
    }
    w.main_thread = std::thread([&w] {
        while (!w.stopping.load()) g_main_context_iteration(nullptr, TRUE);
    });
    platform::wayland::WaylandOptions options;
    options.watch_sleep = false;  // no logind on the private system bus
    options.accessibility_bus = [] { return std::optional<std::string>(); };

    // The first login with Orrely: the Shell knows nothing of the extension yet.
    w.first = platform::wayland::GnomeShellBackend::start(options, w.ours);
    w.first_listened = w.first.backend != nullptr;
    w.first_running = w.first.backend && w.first.backend->extension_running();
    w.first.backend.reset();
    w.enabled_after_first = enabled_extensions();

    // The test's own helper, then the next login.
    const auto helper = data / "gnome-shell" / "extensions" / GnomeWorld::kHelperUuid;
    std::filesystem::create_directories(helper);
    for (const char* file : {"metadata.json", "extension.js"})
        std::filesystem::copy_file(
            std::filesystem::path(ORRELY_SOURCE_DIR) / "tests/gnome/activate-helper" / file, helper / file,
            std::filesystem::copy_options::overwrite_existing);
    enable_too(GnomeWorld::kHelperUuid);
    if (!w.shell->restart()) {
        w.failure = "GNOME Shell did not start again:\n" + w.shell->log_tail();
        return;
    }
    w.state_after_login =
        w.shell->extension_state(platform::wayland::kGnomeExtensionUuid, std::chrono::seconds(30));
    if (const double state = w.shell->extension_state(GnomeWorld::kHelperUuid, std::chrono::seconds(30));
        state != 1) {
        w.failure = "the test's helper extension does not run (state " + std::to_string(state) + "):\n" +
                    w.shell->log_tail();
        return;
    }
    {
        const auto after_login = platform::wayland::GnomeShellBackend::start(options, w.ours);
        w.message_after_login = after_login.message;
        w.running_after_login = after_login.backend && after_login.backend->extension_running();
    }

    // A window in front while the extension is off, and still in front as it is switched on.
    w.front_client = std::make_unique<testing::WaylandClient>(
        w.shell->runtime_dir(), testing::GnomeShellSession::kWaylandName, "org.example.Alpha",
        std::vector<std::string>{"in front at the switch"});
    // The Shell may hand the focus to the window shown last after the first activation.
    for (int round = 0; round < 2; ++round)
        if (!w.front_client->ready() || !activate_window(w.stranger, "in front at the switch")) {
            w.failure = "the window in front does not come up";
            return;
        }

    // Orrely starts while the extension is off, then the user switches it on: each way with a start
    // and a switch of its own, as the application makes them (not installed: the capture's comes last).
    struct Way {
        const char* name;
        std::function<void()> off, on;
    };
    auto all_extensions = [](bool on) {
        GSettings* settings = g_settings_new("org.gnome.shell");
        g_settings_set_boolean(settings, "disable-user-extensions", !on);
        g_settings_sync();
        g_object_unref(settings);
    };
    const Way ways[] = {
        {"taken out of enabled-extensions", [] { list_extension("enabled-extensions", false); },
         [] { list_extension("enabled-extensions", true); }},
        {"all extensions off (disable-user-extensions)", [&] { all_extensions(false); },
         [&] { all_extensions(true); }},
    };
    auto stopped = [](double state) { return state != 1; };
    auto runs = [](double state) { return state == 1; };
    for (const auto& way : ways) {
        GnomeWorld::SwitchedOn result;
        result.way = way.name;
        way.off();
        if (wait_for_extension_state(*w.shell, stopped) == 1) {
            w.failure = std::string("the extension still runs, ") + way.name;
            return;
        }
        auto start = platform::wayland::GnomeShellBackend::start(options, w.ours);
        result.message = start.message;
        result.listened = start.backend != nullptr;
        if (start.backend) {
            result.running_at_start = start.backend->extension_running();
            auto alone = platform::wayland::follow_gnome_shell_extension(
                start.backend, [] { return platform::inert_backend(); }, [](const std::string&, const std::string&) {});
            const auto switched_on = std::chrono::steady_clock::now();
            way.on();
            while (std::chrono::steady_clock::now() < switched_on + std::chrono::seconds(15)) {
                auto front = alone->frontmost_application();
                if (alone->preferred_in_use() && front && front->bundle_identifier) {
                    result.taken_up = true;
                    result.front = front;
                    result.seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - switched_on).count();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else {
            way.on();
        }
        // Gone before the next start, which exports the report object on the same connection.
        start.backend.reset();
        if (wait_for_extension_state(*w.shell, runs) != 1) {
            w.failure = std::string("the extension does not run again after ") + way.name;
            return;
        }
        w.switched_on.push_back(std::move(result));
        // The activate helper may have been off too: the window is put in front again.
        for (int round = 0; round < 2; ++round) activate_window(w.stranger, "in front at the switch");
    }

    // The capture's own start, with the extension switched off in the Extensions app.
    w.capture_start.way = "switched off in the Extensions app";
    if (!shell_extensions(w.stranger, "DisableExtension") || wait_for_extension_state(*w.shell, stopped) == 1) {
        w.failure = "the extension cannot be switched off";
        return;
    }
    w.second = platform::wayland::GnomeShellBackend::start(options, w.ours);
    w.capture_start.message = w.second.message;
    if (!w.second.backend) {
        std::string enabled;
        for (const auto& uuid : enabled_extensions()) enabled += uuid + " ";
        w.failure = "no GNOME Shell backend after the new login: " + w.second.message +
                    "\nenabled: " + enabled + "\nstate " + std::to_string(w.state_after_login) + "\n" +
                    w.shell->log_tail();
        return;
    }
    w.capture_start.listened = true;
    w.capture_start.running_at_start = w.second.backend->extension_running();
    // As the application does, following the extension; without XWayland here (the Shell runs
    // without X11), the fallback observes nothing.
    w.switched = platform::wayland::install_gnome_shell_backend(
        w.second.backend, [] { return platform::inert_backend(); },
        [&w](const std::string& line, const std::string& notification) {
            std::lock_guard lock(w.told_mutex);
            w.told.emplace_back(line, notification);
        });
    capture::start_capture();
    testing::drain_notifications();
    const auto switched_on = std::chrono::steady_clock::now();
    if (!shell_extensions(w.stranger, "EnableExtension")) {
        w.failure = "the extension cannot be switched on";
        return;
    }
    w.window_at_switch_on = testing::next_new_window(std::chrono::seconds(15));
    w.capture_start.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - switched_on).count();
    w.capture_start.taken_up = w.switched->preferred_in_use();
    w.front_client.reset();
    if (wait_for_extension_state(*w.shell, runs) != 1) w.failure = "the extension does not run again";
}

}  // namespace

void list_extension(const char* key, bool ours) {
    GSettings* settings = g_settings_new("org.gnome.shell");
    gchar** list = g_settings_get_strv(settings, key);
    GStrvBuilder* builder = g_strv_builder_new();
    for (gchar** p = list; p && *p; ++p)
        if (std::string_view(*p) != platform::wayland::kGnomeExtensionUuid) g_strv_builder_add(builder, *p);
    if (ours) g_strv_builder_add(builder, platform::wayland::kGnomeExtensionUuid);
    gchar** updated = g_strv_builder_end(builder);
    g_settings_set_strv(settings, key, updated);
    g_settings_sync();
    g_strfreev(updated);
    g_strv_builder_unref(builder);
    g_strfreev(list);
    g_object_unref(settings);
}

GnomeWorld& GnomeWorld::get() {
    static std::unique_ptr<GnomeWorld> world = [] {
        auto owned = std::make_unique<GnomeWorld>();
        set_up(*owned);
        return owned;
    }();
    return *world;
}

GnomeWorld::~GnomeWorld() {
    if (main_thread.joinable()) {
        stopping.store(true);
        g_main_context_wakeup(nullptr);
        main_thread.join();
    }
    switched.reset();
    second.backend.reset();
    front_client.reset();
    // The settings service's connection to the bus ends the process (SIGTERM) when the bus goes away.
    std::signal(SIGTERM, SIG_IGN);
    shell.reset();
}

bool GnomeCaptureTest::activate(const std::string& title) {
    return activate_window(world().stranger, title);
}

bool activate_window(GDBusConnection* bus, const std::string& title) {
    for (int i = 0; i < 150; ++i) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.gnome.Shell", "/test/orrely/Activate", "test.orrely.Activate", "Activate",
            g_variant_new("(s)", title.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            nullptr);
        gboolean found = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &found);
            g_variant_unref(reply);
        }
        if (found) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool test_extension_says(GDBusConnection* bus, const char* method, const std::string& title) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.gnome.Shell", "/test/orrely/Activate", "test.orrely.Activate",
                                    method, g_variant_new("(s)", title.c_str()), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean said = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &said);
        g_variant_unref(reply);
    }
    return said == TRUE;
}

bool test_extension_call(GDBusConnection* bus, const char* method, GVariant* parameters) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.gnome.Shell", "/test/orrely/Activate", "test.orrely.Activate",
                                    method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

bool overview_shown(GDBusConnection* bus) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.gnome.Shell", "/test/orrely/Activate", "test.orrely.Activate",
                                    "OverviewShown", nullptr, G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
                                    5000, nullptr, nullptr);
    gboolean shown = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &shown);
        g_variant_unref(reply);
    }
    return shown == TRUE;
}

std::string window_titles(GDBusConnection* bus) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.Shell", "/test/orrely/Activate", "test.orrely.Activate", "Windows", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::string why = error ? error->message : "no answer";
        if (error) g_error_free(error);
        return why;
    }
    GVariantIter* titles = nullptr;
    g_variant_get(reply, "(as)", &titles);
    std::string result;
    const gchar* title = nullptr;
    while (g_variant_iter_next(titles, "&s", &title)) result += std::string(title) + "\n";
    g_variant_iter_free(titles);
    g_variant_unref(reply);
    return result;
}

std::optional<std::string> focused_title(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.Shell", "/test/orrely/Activate", "test.orrely.Activate", "Focused", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    const gchar* title = nullptr;
    g_variant_get(reply, "(&s)", &title);
    std::string result = title;
    g_variant_unref(reply);
    return result;
}

std::optional<std::uint64_t> GnomeCaptureTest::idle_ms() {
    GVariant* reply = g_dbus_connection_call_sync(
        world().stranger, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
        "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    guint64 ms = 0;
    g_variant_get(reply, "(t)", &ms);
    g_variant_unref(reply);
    return ms;
}

bool GnomeCaptureTest::move_pointer() {
    auto call = [](const char* path, const char* interface, const char* method, GVariant* parameters,
                   const GVariantType* reply_type) {
        return g_dbus_connection_call_sync(world().stranger, "org.gnome.Mutter.RemoteDesktop", path, interface,
                                           method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                           nullptr);
    };
    GVariant* created = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                             nullptr, G_VARIANT_TYPE("(o)"));
    if (!created) return false;
    const gchar* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
    bool moved = false;
    if (GVariant* started = call(path, kSession, "Start", nullptr, nullptr)) {
        g_variant_unref(started);
        if (GVariant* motion =
                call(path, kSession, "NotifyPointerMotionRelative", g_variant_new("(dd)", 3.0, 2.0), nullptr)) {
            g_variant_unref(motion);
            moved = true;
        }
        if (GVariant* stopped = call(path, kSession, "Stop", nullptr, nullptr)) g_variant_unref(stopped);
    }
    g_variant_unref(created);
    return moved;
}

}  // namespace orrely::gnome_testing
