#include "platform/wayland/session_backend.hpp"

#include <cstdio>

#include "platform/backend_switch.hpp"
#include "platform/wayland/gnome_backend.hpp"
#include "platform/wayland/gnome_extension.hpp"
#include "platform/wayland/kwin_backend.hpp"
#include "platform/wayland/wlroots_backend.hpp"
#include "platform/x11/x11_backend.hpp"

namespace orrely::platform::wayland {
namespace {

// A desktop notification through the session's notification service, without waiting for it.
void notify_desktop(const std::string& body) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", "Orrely", 0u, "net.zennary.Orrely", "Orrely",
                                         body.c_str(), nullptr, nullptr, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
}

void tell_on_stderr_and_desktop(const std::string& line, const std::string& notification) {
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!notification.empty()) notify_desktop(notification);
}

// XWayland's windows, with Mutter's idle time (XWayland's own counts only input to X clients).
Backend xwayland_backend() {
    auto parts = x11::make_backend();
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        parts.idle_time = mutter_idle_source(bus);
        g_object_unref(bus);
    }
    return parts;
}

}  // namespace

std::shared_ptr<BackendSwitch> follow_gnome_shell_extension(
    std::shared_ptr<GnomeShellBackend> backend, std::function<Backend()> make_fallback,
    std::function<void(const std::string& line, const std::string& notification)> tell_user) {
    Backend parts = backend->backend();
    // Off at the start, the extension is followed all the same: the fallback observes until the user
    // switches it on.
    auto switched = BackendSwitch::create(std::move(parts), std::move(make_fallback), backend->extension_running());
    std::weak_ptr<BackendSwitch> weak = switched;
    backend->follow_extension([weak, tell_user = std::move(tell_user)](bool running) {
        auto s = weak.lock();
        if (!s) return;
        s->use_preferred(running);
        if (running) {
            tell_user(
                "orrely: window capture: Wayland (GNOME Shell extension): Orrely's GNOME Shell "
                "extension runs",
                "");
        } else {
            tell_user(
                std::string(
                    "orrely: window capture: X11 through XWayland: Orrely's GNOME Shell extension (") +
                    kGnomeExtensionUuid +
                    ") stopped, so only XWayland windows are tracked; to track all "
                    "windows, " +
                    kGnomeExtensionHowToEnable,
                std::string("Orrely's GNOME Shell extension stopped: only XWayland windows are tracked. To "
                            "track all windows, ") +
                    kGnomeExtensionHowToEnable + ".");
        }
    });
    return switched;
}

std::shared_ptr<BackendSwitch> install_gnome_shell_backend(
    std::shared_ptr<GnomeShellBackend> backend, std::function<Backend()> make_fallback,
    std::function<void(const std::string& line, const std::string& notification)> tell_user) {
    auto idle = backend->backend().idle_time;
    auto switched = follow_gnome_shell_extension(std::move(backend), std::move(make_fallback), std::move(tell_user));
    install_backend(switched->backend(std::move(idle)));
    return switched;
}

void install_session_backend() {
    auto choice = choose_capture_backend();
    if (choice.kind == CaptureBackendKind::Wlroots) {
        if (auto backend = WlrootsBackend::create()) {
            std::fprintf(stderr, "%s\n", choice.message.c_str());
            // Without an idle protocol the idle watcher says so.
            install_backend(backend->backend());
            return;
        }
        choice = {CaptureBackendKind::XWaylandOnly,
                  "orrely: window capture: X11 through XWayland; this compositor does not list its windows, "
                  "so only XWayland windows are tracked"};
    }
    if (choice.kind == CaptureBackendKind::KWin) {
        if (auto backend = KWinBackend::create()) {
            std::fprintf(stderr, "%s\n", choice.message.c_str());
            install_backend(backend->backend());
            return;
        }
        choice = {CaptureBackendKind::XWaylandOnly,
                  "orrely: window capture: X11 through XWayland; KWin did not take the window report "
                  "script, so only XWayland windows are tracked"};
    }
    if (choice.kind == CaptureBackendKind::GnomeShell) {
        auto start = GnomeShellBackend::start();
        tell_on_stderr_and_desktop(start.message, start.notification);
        if (start.backend) {
            install_gnome_shell_backend(start.backend, xwayland_backend, tell_on_stderr_and_desktop);
            return;
        }
        install_backend(xwayland_backend());
        return;
    }
    std::fprintf(stderr, "%s\n", choice.message.c_str());
    // Without an X server this installs a backend that observes nothing (and says so).
    x11::install_x11_backend();
}

}  // namespace orrely::platform::wayland
