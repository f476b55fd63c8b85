#include <gtest/gtest.h>

#include <map>

#include "platform/session.hpp"

namespace orrely::platform {
namespace {

struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    CaptureBackendKind kind;
    const char* message_part;
};

TEST(CaptureBackendChoice, FollowsTheSessionType) {
    const Case cases[] = {
        {"plain X11", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, CaptureBackendKind::X11, "X11"},
        {"nothing set", {}, CaptureBackendKind::X11, "X11"},
        {"X11 session with a nested compositor's socket",
         {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}},
         CaptureBackendKind::X11, "X11"},
        {"Wayland type but no socket", {{"XDG_SESSION_TYPE", "wayland"}}, CaptureBackendKind::X11, "X11"},
        {"Sway", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}},
         CaptureBackendKind::Wlroots, "wlroots"},
        {"Sway started from a console", {{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}},
         CaptureBackendKind::Wlroots, "wlroots"},
        {"socket without a session type", {{"WAYLAND_DISPLAY", "wayland-0"}}, CaptureBackendKind::Wlroots,
         "wlroots"},
        {"Hyprland", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}},
         CaptureBackendKind::Wlroots, "wlroots"},
        {"GNOME Wayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         CaptureBackendKind::GnomeShell, "GNOME Shell extension"},
        {"GNOME Flashback on Wayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME-Flashback:gnome"}},
         CaptureBackendKind::GnomeShell, "GNOME Shell extension"},
        {"GNOME on X11", {{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, CaptureBackendKind::X11,
         "X11"},
        {"Plasma Wayland", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         CaptureBackendKind::KWin, "KWin script"},
    };
    for (const auto& c : cases) {
        auto choice = choose_capture_backend([&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(choice.kind, c.kind) << c.what;
        EXPECT_NE(choice.message.find(c.message_part), std::string::npos) << c.what << ": " << choice.message;
        EXPECT_EQ(choice.message.find('\n'), std::string::npos) << c.what;
    }
}

}  // namespace
}  // namespace orrely::platform
