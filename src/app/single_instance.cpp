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
#include "shell/shell.hpp"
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
    "<method name='ActivateAction'><arg type='s' name='action_name' direction='in'/>"
    "<arg type='av' name='parameter' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";
// The one action the running instance offers to other programs: the tray menu's "Quit".
constexpr const char* kQuitAction = "quit";
// A second launch waits this long for a running instance that is still starting.
constexpr std::chrono::seconds kActivationWait{5};
// "--quit" waits this long for the instance to end: Quit ends it within 5 s, a start still under
// way first comes to its end.
constexpr std::chrono::seconds kQuitWait{20};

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
    std::string start_failed_error;  // the D-Bus error name of a failed start's answer
    std::function<std::optional<std::string>(const std::string&)> activate;
    std::function<void()> quit;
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
        std::optional<std::string> start_failure;
        // A panic must not unwind through GLib's frames: it is recorded and ends this call only.
        catch_panic([&] { start_failure = activation().activate(token.preferred()); });
        if (start_failure) {
            // The launch that asked must not report a window that does not exist.
            g_dbus_method_invocation_return_dbus_error(invocation, activation().start_failed_error.c_str(),
                                                       start_failure->c_str());
            return;
        }
    }
    if (g_strcmp0(method, "ActivateAction") == 0) {
        const gchar* action = nullptr;
        g_variant_get_child(parameters, 0, "&s", &action);
        if (g_strcmp0(action, kQuitAction) != 0 || !activation().quit) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no action named '%s'", action);
            return;
        }
        // Answered first: the quit may end the process before the answer would go out.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        catch_panic([&] { activation().quit(); });
        return;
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

// The error a failed start answers Activate with, in the application's own namespace.
std::string start_failed_error_of(const std::string& bus_name) {
    return bus_name + ".Error.StartFailed";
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
    // Also a record lock on the same open file, which others can test without taking it (a test
    // of the flock would have to take it, and a start at that moment would find it held). It
    // goes with the file: at the end of the process and at a relaunch's exec.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    (void)::fcntl(fd, F_OFD_SETLK, &whole);
    return true;
}

bool instance_lock_held(const std::filesystem::path& data_dir) {
    // Without the file no instance has ever run there; it is not created here.
    int fd = ::open((data_dir / kLockFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool session_bus_known() {
    // Set but empty or malformed is GLib's to refuse: it then starts nothing either.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
    // GLib's next place: the user's runtime directory, else (XDG_RUNTIME_DIR unset or empty) the
    // cache directory, which GLib would create at this point; only looked at here.
    std::filesystem::path runtime;
    const char* xdg_runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg_runtime && *xdg_runtime)
        runtime = xdg_runtime;
    else if (xdg_cache && *xdg_cache)
        runtime = xdg_cache;
    else if (home && *home)
        runtime = std::filesystem::path(home) / ".cache";
    else
        return false;
    std::error_code error;
    return std::filesystem::exists(runtime / "bus", error);
}

void serve_activation(const std::string& bus_name,
                      std::function<std::optional<std::string>(const std::string&)> activate,
                      std::function<void()> quit) {
    Activation& served = activation();
    if (served.node) return;  // once per process
    served.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    served.path = object_path_of(bus_name);
    served.start_failed_error = start_failed_error_of(bus_name);
    served.activate = std::move(activate);
    served.quit = std::move(quit);
    g_bus_own_name(G_BUS_TYPE_SESSION, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_bus_acquired,
                   nullptr, nullptr, nullptr, nullptr);
}

ActivationAnswer request_activation(const std::string& bus_name, std::chrono::milliseconds wait,
                                    const LaunchToken& token) {
    ActivationAnswer answer;
    if (!session_bus_known()) return answer;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return answer;
    }
    const std::string path = object_path_of(bus_name);
    const std::string start_failed = start_failed_error_of(bus_name);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        GVariant* reply =
            g_dbus_connection_call_sync(bus, bus_name.c_str(), path.c_str(), kInterface, "Activate",
                                        g_variant_new("(@a{sv})", platform_data_of(token)), nullptr,
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
            answer.kind = ActivationAnswer::Shown;
            break;
        }
        if (gchar* remote = g_dbus_error_get_remote_error(error); remote && start_failed == remote) {
            g_free(remote);
            g_dbus_error_strip_remote_error(error);
            answer = {ActivationAnswer::StartFailed, error->message};
            g_clear_error(&error);
            break;
        } else {
            g_free(remote);
        }
        bool retry = not_there_yet(error);
        g_clear_error(&error);
        if (!retry || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    g_object_unref(bus);
    return answer;
}

QuitAnswer request_quit(const std::string& bus_name, std::chrono::milliseconds wait,
                        const std::function<bool()>& starting) {
    if (!session_bus_known()) return QuitAnswer::NoBus;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return QuitAnswer::NoBus;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The instance's own connection: the well-known name may pass to a new launch meanwhile, and
    // this connection goes away only when that process ends.
    auto owner_of = [&](const std::string& name) -> std::string {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
            nullptr);
        if (!reply) return {};
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        std::string out = owner ? owner : "";
        g_variant_unref(reply);
        return out;
    };
    std::string owner = owner_of(bus_name);
    QuitAnswer answer = QuitAnswer::NotRunning;
    // A start under way holds the lock from its first moments but owns the name only once its
    // start is through: a Quit chosen right after launching waits for it, as a second launch does.
    while (owner.empty() && starting && starting()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            answer = QuitAnswer::NeverOnBus;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        owner = owner_of(bus_name);
    }
    if (!owner.empty()) {
        GVariantBuilder parameter;
        g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
        GVariant* reply = g_dbus_connection_call_sync(
            bus, owner.c_str(), object_path_of(bus_name).c_str(), kInterface, "ActivateAction",
            g_variant_new("(s@av@a{sv})", kQuitAction, g_variant_builder_end(&parameter),
                          platform_data_of(launch_token())),
            nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
        // No answer because the instance ended before it went out is as good as one.
        const bool refused = !reply && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
                                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT));
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
        answer = refused ? QuitAnswer::Refused : QuitAnswer::StillRunning;
        while (answer == QuitAnswer::StillRunning) {
            GVariant* has = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", owner.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
                nullptr, nullptr);
            gboolean there = TRUE;
            if (has) {
                g_variant_get(has, "(b)", &there);
                g_variant_unref(has);
            }
            if (!there)
                answer = QuitAnswer::Ended;
            else if (std::chrono::steady_clock::now() >= deadline)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    g_object_unref(bus);
    return answer;
}

int quit_running_instance() {
    const AppConfig& config = app_config();
    std::function<bool()> starting;
    try {
        starting = [dir = default_app_local_data_dir(config.bundle_identifier)] { return instance_lock_held(dir); };
    } catch (const std::exception&) {
        // No data directory to be found: no instance can have started either.
    }
    switch (request_quit(config.bundle_identifier, kQuitWait, starting)) {
        case QuitAnswer::NotRunning:
        case QuitAnswer::Ended:
            return 0;
        case QuitAnswer::NoBus:
            std::cerr << "orrely: no session bus, so no running " << config.product_name
                      << " can be asked to quit" << std::endl;
            return 1;
        case QuitAnswer::Refused:
            std::cerr << "orrely: the running " << config.product_name << " does not take a request to quit"
                      << std::endl;
            return 1;
        case QuitAnswer::NeverOnBus:
            // Its start is stuck, or it is on another session bus (another login of the same user).
            std::cerr << "orrely: a running " << config.product_name << " holds its data but did not come onto "
                      << "this session bus within " << kQuitWait.count() << " s, so it could not be asked to quit"
                      << std::endl;
            return 1;
        case QuitAnswer::StillRunning:
            break;
    }
    std::cerr << "orrely: the running " << config.product_name << " was asked to quit but still runs after "
              << kQuitWait.count() << " s" << std::endl;
    return 1;
}

std::optional<int> claim_single_instance() {
    const AppConfig& config = app_config();
    std::filesystem::path dir;
    try {
        dir = default_app_local_data_dir(config.bundle_identifier);
    } catch (const std::exception&) {
        return std::nullopt;  // setup reports the missing directory
    }
    if (claim_instance_lock(dir)) return std::nullopt;
    ActivationAnswer answer = request_activation(config.bundle_identifier, kActivationWait, launch_token());
    switch (answer.kind) {
        case ActivationAnswer::Shown:
            std::cerr << config.product_name << " is already running; its window is shown." << std::endl;
            return 0;
        case ActivationAnswer::StartFailed:
            // Its message waits for a click, possibly behind other windows or on another desktop.
            std::cerr << config.product_name << " could not start; its message is open:\n"
                      << answer.start_failure << std::endl;
            return 1;
        case ActivationAnswer::Unreachable:
            break;
    }
    std::cerr << config.product_name << " is already running, and its window could not be reached." << std::endl;
    return 0;
}

void serve_single_instance(const AppHandle& app) {
    serve_activation(
        app_config().bundle_identifier,
        [app](const std::string& token) -> std::optional<std::string> {
            // A failed start has no window, only its message, which waits for a click.
            if (auto* shell = app.try_state<shell::Shell>()) {
                if (auto failure = shell->present_start_failure(token)) return failure;
            }
            // Still starting: setup shows the window anyway (with this process's own launch token).
            shell::WindowControl* window = shell::main_window(app);
            if (!window) return std::nullopt;
            // Taken by the focus step of "toggle": on Wayland the window may take the focus only with the
            // token of the launch the user just made. Without one it asks for attention instead.
            window->set_startup_id(token);
            handle_tray_menu_event(app, "toggle");
            return std::nullopt;
        },
        [] {
            // As the tray's "Quit", or held until the start is over as an exit signal is.
            request_quit_application();
        });
}

}  // namespace orrely::app
