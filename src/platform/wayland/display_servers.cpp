#include "platform/wayland/display_servers.hpp"

#include <X11/Xlib.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace orrely::platform::wayland {
namespace {

// GDK_BACKEND is a comma-separated list; "*" stands for every backend.
bool backend_allowed(const std::optional<std::string>& list, const std::string& name) {
    if (!list || list->empty()) return true;
    std::stringstream in(*list);
    std::string item;
    while (std::getline(in, item, ','))
        if (item == name || item == "*") return true;
    return false;
}

// The Wayland connection GTK would make, or why it cannot.
std::optional<std::string> wayland_unreachable(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
    const auto display = getenv("WAYLAND_DISPLAY");
    const bool named = display && !display->empty();
    const std::string name = named ? *display : "wayland-0";
    const std::string what = named ? "Wayland display '" + name + "'" : "Wayland display unset";
    const auto runtime = getenv("XDG_RUNTIME_DIR");
    // GTK does not try Wayland at all without a runtime directory.
    if (!runtime || runtime->empty()) return what + " (XDG_RUNTIME_DIR unset)";
    const std::string path = name.front() == '/' ? name : *runtime + "/" + name;
    errno = 0;
    if (wl_display* connection = wl_display_connect(name.c_str())) {
        wl_display_disconnect(connection);
        return std::nullopt;
    }
    const int error = errno;
    const std::string either = named ? "" : " either";
    if (error == ENOENT) return what + " (no such socket " + path + either + ")";
    if (error == ECONNREFUSED) return what + " (no compositor listens on " + path + either + ")";
    return what + " (" + path + ": " + (error ? std::strerror(error) : "cannot connect") + ")";
}

std::optional<std::string> x11_unreachable(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
    const auto display = getenv("DISPLAY");
    if (!display || display->empty()) return std::string("X display unset");
    if (Display* connection = XOpenDisplay(display->c_str())) {
        XCloseDisplay(connection);
        return std::nullopt;
    }
    return "X display '" + *display + "' (cannot be opened)";
}

}  // namespace

std::optional<std::string> unreachable_display_servers(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
    const auto backends = getenv("GDK_BACKEND");
    std::vector<std::string> tried;
    if (backend_allowed(backends, "wayland")) {
        auto why = wayland_unreachable(getenv);
        if (!why) return std::nullopt;
        tried.push_back(*why);
    }
    if (backend_allowed(backends, "x11")) {
        auto why = x11_unreachable(getenv);
        if (!why) return std::nullopt;
        tried.push_back(*why);
    }
    // Another backend (broadway) is GTK's to try: nothing here to say about it.
    if (tried.empty()) return std::nullopt;
    std::string out;
    for (const auto& t : tried) out += (out.empty() ? "" : ", ") + t;
    if (backends && !backends->empty()) out += " (GDK_BACKEND=" + *backends + ")";
    return out;
}

std::optional<std::string> unreachable_display_servers() {
    return unreachable_display_servers([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

}  // namespace orrely::platform::wayland
