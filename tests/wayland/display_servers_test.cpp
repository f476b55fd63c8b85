#include "platform/wayland/display_servers.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>

namespace orrely::platform::wayland {
namespace {

// Each row was checked against a plain GTK 3 program (Gtk.init_check) on Debian 12 (GTK 3.24.38,
// libwayland 1.21) with a live headless sway and a live Xvfb: `reached` is what GTK did.
struct Row {
    const char* what;
    std::map<std::string, std::string> env;  // set variables (an empty value is set but empty)
    bool reached;                            // GTK opens a display
    const char* said;                        // the check's line when not reached
};

const std::string kRuntime = "/run/user/1000";
const std::string kLiveSocket = "/run/user/1000/wayland-1";  // a compositor listens here
const std::string kLiveDefault = "/run/user/0/wayland-0";    // and here, under the default name
const std::string kDeadSocket = "/run/user/1000/wayland-5";  // a socket file nobody listens on
const std::string kLiveX = ":7";

std::optional<std::string> decide(const std::map<std::string, std::string>& env, std::set<std::string>* probed) {
    auto getenv = [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    DisplayProbes probes;
    probes.wayland = [&](const std::string& path) {
        probed->insert("wayland " + path);
        if (path == kLiveSocket || path == kLiveDefault) return 0;
        return path == kDeadSocket ? ECONNREFUSED : ENOENT;
    };
    probes.x11 = [&](const std::string& display) {
        probed->insert("x11 " + display);
        return display == kLiveX;
    };
    return unreachable_display_servers(getenv, probes);
}

TEST(DisplayServers, TheEnvironmentMeansWhatItMeansToGtk) {
    const Row rows[] = {
        // What GTK 3 and libwayland make of empty values.
        {"XDG_RUNTIME_DIR empty, WAYLAND_DISPLAY an absolute path of a live compositor",
         {{"XDG_RUNTIME_DIR", ""}, {"WAYLAND_DISPLAY", kLiveSocket}}, true, nullptr},
        {"XDG_RUNTIME_DIR empty, GDK_BACKEND=wayland, the absolute path",
         {{"XDG_RUNTIME_DIR", ""}, {"WAYLAND_DISPLAY", kLiveSocket}, {"GDK_BACKEND", "wayland"}}, true, nullptr},
        {"XDG_RUNTIME_DIR relative, the absolute path",
         {{"XDG_RUNTIME_DIR", "relative-dir"}, {"WAYLAND_DISPLAY", kLiveSocket}}, true, nullptr},
        {"XDG_RUNTIME_DIR unset, the absolute path: GTK does not try Wayland",
         {{"WAYLAND_DISPLAY", kLiveSocket}}, false,
         "Wayland display '/run/user/1000/wayland-1' (XDG_RUNTIME_DIR unset), X display unset"},
        {"XDG_RUNTIME_DIR empty, a relative name", {{"XDG_RUNTIME_DIR", ""}, {"WAYLAND_DISPLAY", "wayland-1"}}, false,
         "Wayland display 'wayland-1' (XDG_RUNTIME_DIR empty), X display unset"},
        {"XDG_RUNTIME_DIR relative, a relative name",
         {{"XDG_RUNTIME_DIR", "rel"}, {"WAYLAND_DISPLAY", "wayland-1"}}, false,
         "Wayland display 'wayland-1' (XDG_RUNTIME_DIR 'rel' not an absolute path), X display unset"},
        {"GDK_BACKEND empty, a live X display", {{"GDK_BACKEND", ""}, {"DISPLAY", kLiveX}, {"XDG_RUNTIME_DIR", kRuntime}},
         false, "none tried (GDK_BACKEND='' names no display backend)"},
        {"GDK_BACKEND naming no backend, a live X display",
         {{"GDK_BACKEND", "foo"}, {"DISPLAY", kLiveX}, {"XDG_RUNTIME_DIR", kRuntime}}, false,
         "none tried (GDK_BACKEND='foo' names no display backend)"},
        {"GDK_BACKEND 'x11,' (an empty item beside), a live X display",
         {{"GDK_BACKEND", "x11,"}, {"DISPLAY", kLiveX}, {"XDG_RUNTIME_DIR", kRuntime}}, true, nullptr},
        {"GDK_BACKEND '*', a live X display", {{"GDK_BACKEND", "*"}, {"DISPLAY", kLiveX}, {"XDG_RUNTIME_DIR", kRuntime}},
         true, nullptr},
        {"WAYLAND_DISPLAY empty beside a live wayland-0, no X",
         {{"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", "/run/user/0"}}, false,
         "Wayland display empty (names the directory /run/user/0, no socket), X display unset"},
        {"WAYLAND_DISPLAY unset, a live wayland-0", {{"XDG_RUNTIME_DIR", "/run/user/0"}}, true, nullptr},
        {"DISPLAY empty, GDK_BACKEND=x11", {{"DISPLAY", ""}, {"GDK_BACKEND", "x11"}, {"XDG_RUNTIME_DIR", kRuntime}},
         false, "X display empty (GDK_BACKEND=x11)"},
        // As before.
        {"a Wayland display naming no compositor, no X", {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", kRuntime}},
         false, "Wayland display 'wayland-9' (no such socket /run/user/1000/wayland-9), X display unset"},
        {"a socket nobody listens on", {{"WAYLAND_DISPLAY", "wayland-5"}, {"XDG_RUNTIME_DIR", kRuntime}}, false,
         "Wayland display 'wayland-5' (no compositor listens on /run/user/1000/wayland-5), X display unset"},
        {"nothing at all", {{"XDG_RUNTIME_DIR", kRuntime}}, false,
         "Wayland display unset (no such socket /run/user/1000/wayland-0 either), X display unset"},
        {"a dead Wayland display, a live X one", {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", kRuntime},
         {"DISPLAY", kLiveX}}, true, nullptr},
        {"an X display with no server", {{"XDG_RUNTIME_DIR", kRuntime}, {"DISPLAY", ":99"}}, false,
         "Wayland display unset (no such socket /run/user/1000/wayland-0 either), X display ':99' (cannot be opened)"},
        {"GTK held to X11 beside a live compositor",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", kRuntime}, {"GDK_BACKEND", "x11"}}, false,
         "X display unset (GDK_BACKEND=x11)"},
        {"GTK held to broadway: GTK's to try", {{"GDK_BACKEND", "broadway"}, {"XDG_RUNTIME_DIR", kRuntime}}, true,
         nullptr},
    };
    for (const Row& row : rows) {
        std::set<std::string> probed;
        std::optional<std::string> out = decide(row.env, &probed);
        if (row.reached) {
            EXPECT_EQ(out, std::nullopt) << row.what;
        } else {
            ASSERT_TRUE(out.has_value()) << row.what;
            EXPECT_EQ(*out, row.said) << row.what;
        }
    }
}

TEST(DisplayServers, AnInheritedWaylandSocketIsLeftToGtk) {
    // libwayland takes WAYLAND_SOCKET over and closes it with the connection: a check that
    // connected through it would leave GTK nothing to connect with.
    std::set<std::string> probed;
    auto out = decide({{"WAYLAND_SOCKET", "5"}, {"XDG_RUNTIME_DIR", kRuntime}}, &probed);
    EXPECT_EQ(out, std::nullopt);
    EXPECT_TRUE(probed.empty());
}

}  // namespace
}  // namespace orrely::platform::wayland
