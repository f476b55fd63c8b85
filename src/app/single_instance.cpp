#include "app/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/events.hpp"
#include "common/panic.hpp"
#include "shell/window_control.hpp"
#include "state/config.hpp"
#include "state/private_files.hpp"

namespace orrely::app {
namespace {

constexpr const char* kLockFileName = ".lock";
constexpr const char* kInterface = "org.freedesktop.Application";
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";
// A second launch waits this long for a running instance that is still starting.
constexpr std::chrono::seconds kActivationWait{5};

// "net.zennary.Orrely" -> "/net/zennary/Orrely", as D-Bus applications name their object.
std::string object_path_of(const std::string& bus_name) {
    std::string path = "/" + bus_name;
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path;
}

// GApplication's names for the launch's token in platform data.
constexpr const char* kActivationTokenKey = "activation-token";
constexpr const char* kStartupIdKey = "desktop-startup-id";

struct Activation {
    std::string path;
    std::function<void(const std::string&)> activate;
    GDBusNodeInfo* node = nullptr;
};

Activation& activation() {
    static Activation served;
    return served;
}

std::string text_of(GVariant* platform_data, const char* key) {
    const gchar* value = nullptr;
    if (!g_variant_lookup(platform_data, key, "&s", &value) || !value) return {};
    return value;
}

GVariant* platform_data_of(const LaunchToken& token) {
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
    if (!token.activation_token.empty())
        g_variant_builder_add(&data, "{sv}", kActivationTokenKey,
                              g_variant_new_string(token.activation_token.c_str()));
    if (!token.startup_id.empty())
        g_variant_builder_add(&data, "{sv}", kStartupIdKey, g_variant_new_string(token.startup_id.c_str()));
    return g_variant_builder_end(&data);
}

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    // Only valid UTF-8 can travel as a D-Bus string.
    return value && g_utf8_validate(value, -1, nullptr) ? value : "";
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "Activate") == 0 && activation().activate) {
        GVariant* data = g_variant_get_child_value(parameters, 0);
        LaunchToken token{text_of(data, kActivationTokenKey), text_of(data, kStartupIdKey)};
        g_variant_unref(data);
        // A panic must not unwind through GLib's frames: it is recorded and ends this call only.
        catch_panic([&] { activation().activate(token.preferred()); });
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_bus_acquired(GDBusConnection* connection, const gchar*, gpointer) {
    static GDBusInterfaceVTable vtable{};
    vtable.method_call = on_method_call;
    Activation& served = activation();
    g_dbus_connection_register_object(connection, served.path.c_str(), served.node->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
}

bool not_there_yet(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

}  // namespace

LaunchToken launch_token() {
    return {env_text("XDG_ACTIVATION_TOKEN"), env_text("DESKTOP_STARTUP_ID")};
}

bool claim_instance_lock(const std::filesystem::path& data_dir) {
    prepare_private_dir(data_dir);
    // Never closed: the lock lasts as long as the process. O_CLOEXEC lets a relaunch take it.
    int fd = ::open((data_dir / kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int error = errno;
        ::close(fd);
        return error != EWOULDBLOCK;
    }
    return true;
}

void serve_activation(const std::string& bus_name, std::function<void(const std::string&)> activate) {
    Activation& served = activation();
    if (served.node) return;  // once per process
    served.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    served.path = object_path_of(bus_name);
    served.activate = std::move(activate);
    g_bus_own_name(G_BUS_TYPE_SESSION, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_bus_acquired,
                   nullptr, nullptr, nullptr, nullptr);
}

bool request_activation(const std::string& bus_name, std::chrono::milliseconds wait,
                        const LaunchToken& token) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    const std::string path = object_path_of(bus_name);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool answered = false;
    for (;;) {
        GVariant* reply =
            g_dbus_connection_call_sync(bus, bus_name.c_str(), path.c_str(), kInterface, "Activate",
                                        g_variant_new("(@a{sv})", platform_data_of(token)), nullptr,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
            answered = true;
            break;
        }
        bool retry = not_there_yet(error);
        g_clear_error(&error);
        if (!retry || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    g_object_unref(bus);
    return answered;
}

bool claim_single_instance() {
    const AppConfig& config = app_config();
    std::filesystem::path dir;
    try {
        dir = default_app_local_data_dir(config.bundle_identifier);
    } catch (const std::exception&) {
        return true;  // setup reports the missing directory
    }
    if (claim_instance_lock(dir)) return true;
    bool shown = request_activation(config.bundle_identifier, kActivationWait, launch_token());
    std::cerr << config.product_name << " is already running"
              << (shown ? "; its window is shown." : ", and its window could not be reached.") << std::endl;
    return false;
}

void serve_single_instance(const AppHandle& app) {
    serve_activation(app_config().bundle_identifier, [app](const std::string& token) {
        // Still starting: setup shows the window anyway (with this process's own launch token).
        shell::WindowControl* window = shell::main_window(app);
        if (!window) return;
        // Taken by the focus step of "toggle": on Wayland the window may take the focus only with the
        // token of the launch the user just made. Without one it asks for attention instead.
        window->set_startup_id(token);
        handle_tray_menu_event(app, "toggle");
    });
}

}  // namespace orrely::app
