#include "platform/wayland/display_servers.hpp"

#include <X11/Xlib.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orrely::platform::wayland {
namespace {

// GDK_BACKEND's items, split on commas as GTK does (empty items kept, nothing trimmed).
std::vector<std::string> items_of(const std::string& list) {
    std::vector<std::string> items;
    std::string::size_type start = 0;
    for (;;) {
        auto comma = list.find(',', start);
        items.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (list.empty()) items.clear();  // GTK's split of "" has no item at all
    return items;
}

bool backend_allowed(const std::optional<std::string>& list, const std::string& name) {
    if (!list) return true;
    for (const auto& item : items_of(*list))
        if (item == name || item == "*") return true;
    return false;
}

// The Wayland connection GTK would make, or why it cannot.
std::optional<std::string> wayland_unreachable(const Getenv& getenv, const DisplayProbes& probes) {
    const auto display = getenv("WAYLAND_DISPLAY");
    const std::string name = display ? *display : "wayland-0";
    const std::string what = !display          ? "Wayland display unset"
                             : display->empty() ? "Wayland display empty"
                                                : "Wayland display '" + name + "'";
    const auto runtime = getenv("XDG_RUNTIME_DIR");
    // GTK does not try Wayland at all without a runtime directory; an empty one passes its test.
    if (!runtime) return what + " (XDG_RUNTIME_DIR unset)";
    if (getenv("WAYLAND_SOCKET")) return std::nullopt;
    const bool absolute = !name.empty() && name.front() == '/';
    if (!absolute && (runtime->empty() || runtime->front() != '/'))
        return what + " (XDG_RUNTIME_DIR " + (runtime->empty() ? "empty" : "'" + *runtime + "' not an absolute path") +
               ")";
    if (name.empty()) return what + " (names the directory " + *runtime + ", no socket)";
    const std::string path = absolute ? name : *runtime + "/" + name;
    const int error = probes.wayland(path);
    if (error == 0) return std::nullopt;
    const std::string either = display ? "" : " either";
    if (error == ENOENT) return what + " (no such socket " + path + either + ")";
    if (error == ECONNREFUSED) return what + " (no compositor listens on " + path + either + ")";
    return what + " (" + path + ": " + (error > 0 ? std::strerror(error) : "cannot connect") + ")";
}

std::optional<std::string> x11_unreachable(const Getenv& getenv, const DisplayProbes& probes) {
    const auto display = getenv("DISPLAY");
    if (!display) return std::string("X display unset");
    if (display->empty()) return std::string("X display empty");
    if (probes.x11(*display)) return std::nullopt;
    return "X display '" + *display + "' (cannot be opened)";
}

int connect_wayland(const std::string& path) {
    errno = 0;
    if (wl_display* connection = wl_display_connect(path.c_str())) {
        wl_display_disconnect(connection);
        return 0;
    }
    return errno ? errno : -1;
}

bool open_x11(const std::string& display) {
    if (Display* connection = XOpenDisplay(display.c_str())) {
        XCloseDisplay(connection);
        return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> unreachable_display_servers(const Getenv& getenv, const DisplayProbes& probes) {
    const auto backends = getenv("GDK_BACKEND");
    std::vector<std::string> tried;
    const bool wayland = backend_allowed(backends, "wayland");
    const bool x11 = backend_allowed(backends, "x11");
    if (wayland) {
        auto why = wayland_unreachable(getenv, probes);
        if (!why) return std::nullopt;
        tried.push_back(*why);
    }
    if (x11) {
        auto why = x11_unreachable(getenv, probes);
        if (!why) return std::nullopt;
        tried.push_back(*why);
    }
    if (tried.empty()) {
        // Another backend (broadway) is GTK's to try: nothing here to say about it.
        if (backend_allowed(backends, "broadway")) return std::nullopt;
        return "none tried (GDK_BACKEND='" + backends.value_or("") + "' names no display backend)";
    }
    std::string out;
    for (const auto& t : tried) out += (out.empty() ? "" : ", ") + t;
    if (backends) out += " (GDK_BACKEND=" + *backends + ")";
    return out;
}

std::optional<std::string> unreachable_display_servers(const Getenv& getenv) {
    return unreachable_display_servers(getenv, DisplayProbes{connect_wayland, open_x11});
}

std::optional<std::string> unreachable_display_servers() {
    return unreachable_display_servers([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

}  // namespace orrely::platform::wayland
