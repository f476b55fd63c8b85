#include "platform/wayland/session_backend.hpp"

#include <cstdio>

#include "platform/wayland/gnome_backend.hpp"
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

}  // namespace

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
        std::fprintf(stderr, "%s\n", start.message.c_str());
        if (start.backend) {
            install_backend(start.backend->backend());
            return;
        }
        if (!start.notification.empty()) notify_desktop(start.notification);
        // XWayland's own idle time counts only input to X clients; Mutter's counts all of it.
        auto parts = x11::make_backend();
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            parts.idle_time = mutter_idle_source(bus);
            g_object_unref(bus);
        }
        install_backend(std::move(parts));
        return;
    }
    std::fprintf(stderr, "%s\n", choice.message.c_str());
    // Without an X server this installs a backend that observes nothing (and says so).
    x11::install_x11_backend();
}

}  // namespace orrely::platform::wayland
