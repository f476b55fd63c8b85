#pragma once
#include <functional>
#include <optional>
#include <string>

namespace orrely::platform::wayland {

// Whether GTK will find a display server, asked the way GTK 3 looks for one: the backends that
// GDK_BACKEND allows (all when unset), Wayland before X11; Wayland at WAYLAND_DISPLAY (by default
// "wayland-0") under XDG_RUNTIME_DIR, X11 at DISPLAY. nullopt as soon as one accepts a connection;
// otherwise what was tried and why each failed, e.g. "Wayland display 'wayland-9' (no such socket
// /run/user/1000/wayland-9), X display unset". `getenv` answers nullopt for an unset variable.
std::optional<std::string> unreachable_display_servers(
    const std::function<std::optional<std::string>(const char*)>& getenv);
std::optional<std::string> unreachable_display_servers();

}  // namespace orrely::platform::wayland
