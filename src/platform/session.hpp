#pragma once
#include <functional>
#include <optional>
#include <string>

namespace orrely::platform {

// How window activity is observed on this desktop: one way per run, chosen at start.
enum class CaptureBackendKind {
    X11,            // an X11 session
    Wlroots,        // a wlroots compositor (Sway, Hyprland, river, labwc, Wayfire)
    KWin,           // KDE Plasma's KWin on Wayland
    GnomeShell,     // GNOME Shell on Wayland, through the extension Orrely ships
    XWaylandOnly,   // a Wayland session whose compositor offers us nothing: X11 through XWayland
};

struct CaptureChoice {
    CaptureBackendKind kind = CaptureBackendKind::X11;
    // Said once on standard error at start.
    std::string message;
};

// Chooses from the session's environment (WAYLAND_DISPLAY, XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP).
// `getenv` answers nullopt for an unset variable.
CaptureChoice choose_capture_backend(const std::function<std::optional<std::string>(const char*)>& getenv);
CaptureChoice choose_capture_backend();

}  // namespace orrely::platform
