#include "platform/session.hpp"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace orrely::platform {
namespace {

std::vector<std::string> desktops(const std::optional<std::string>& value) {
    std::vector<std::string> names;
    if (!value) return names;
    std::stringstream in(*value);
    std::string name;
    while (std::getline(in, name, ':'))
        if (!name.empty()) names.push_back(name);
    return names;
}

bool lower_equal(const std::string& a, const char* b) {
    std::string lower(a);
    for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == b;
}

}  // namespace

CaptureChoice choose_capture_backend(const std::function<std::optional<std::string>(const char*)>& getenv) {
    const auto type = getenv("XDG_SESSION_TYPE");
    const auto wayland_display = getenv("WAYLAND_DISPLAY");
    const bool has_wayland = wayland_display && !wayland_display->empty();
    // A session that says it is X11 is one, even with a Wayland socket around (a nested compositor);
    // a compositor started from a console leaves the type at "tty".
    const bool wayland = has_wayland && type != "x11";
    if (!wayland) return {CaptureBackendKind::X11, "orrely: window capture: X11"};

    for (const auto& name : desktops(getenv("XDG_CURRENT_DESKTOP"))) {
        // Mutter offers no interface for the active window; a Shell extension of ours tells it.
        if (lower_equal(name, "gnome"))
            return {CaptureBackendKind::GnomeShell, "orrely: window capture: Wayland (GNOME Shell extension)"};
        if (lower_equal(name, "kde"))
            return {CaptureBackendKind::KWin, "orrely: window capture: Wayland (KWin script)"};
    }
    return {CaptureBackendKind::Wlroots, "orrely: window capture: Wayland (wlroots foreign toplevels)"};
}

CaptureChoice choose_capture_backend() {
    return choose_capture_backend([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

}  // namespace orrely::platform
