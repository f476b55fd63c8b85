#pragma once
#include <functional>
#include <optional>
#include <string>

namespace orrely::platform::wayland {

// Reads a variable of the environment: nullopt when unset, "" when set but empty (GTK and
// libwayland tell the two apart).
using Getenv = std::function<std::optional<std::string>(const char*)>;

// The connections the check makes.
struct DisplayProbes {
    // 0 when a compositor accepts a connection at the absolute socket path, else the errno.
    std::function<int(const std::string& path)> wayland;
    // Whether an X server accepts a connection at the display name.
    std::function<bool(const std::string& display)> x11;
};

// Whether GTK will find a display server, decided the way GTK 3 (3.24) and libwayland (1.21) read
// the environment:
// - GDK_BACKEND: unset means every backend, Wayland before X11; otherwise a comma-separated list
//   ("*" for all), so set but empty allows none and GTK opens nothing.
// - Wayland only where XDG_RUNTIME_DIR is set (GTK's own test), even empty. WAYLAND_DISPLAY
//   unset means "wayland-0"; set but empty names the runtime directory itself, no socket; an
//   absolute path is the socket, otherwise the name is taken inside XDG_RUNTIME_DIR, which must
//   then be an absolute path. An inherited WAYLAND_SOCKET is the connection libwayland uses
//   instead: it is GTK's to use, not the check's.
// - X11 at DISPLAY; unset or empty, none.
// nullopt as soon as one accepts a connection; otherwise what was tried and why each failed, e.g.
// "Wayland display 'wayland-9' (no such socket /run/user/1000/wayland-9), X display unset".
std::optional<std::string> unreachable_display_servers(const Getenv& getenv, const DisplayProbes& probes);
// With connections to the real display servers.
std::optional<std::string> unreachable_display_servers(const Getenv& getenv);
// The process's own environment.
std::optional<std::string> unreachable_display_servers();

}  // namespace orrely::platform::wayland
