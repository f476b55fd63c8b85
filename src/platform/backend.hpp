#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/accessibility.hpp"
#include "platform/idle_time.hpp"
#include "platform/scripting_bridge.hpp"
#include "platform/workspace.hpp"

namespace orrely::platform {

// The operating-system services the capture code and the idle watcher use. One backend is
// installed per process, before capture starts: the X11 one in the application, a scripted one
// in tests.
struct Backend {
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<ScriptingBridge> scripting_bridge;
    std::shared_ptr<IdleTimeSource> idle_time;
    // What the backend leaves in the desktop and takes back as the application quits (main
    // thread); empty for most.
    std::function<void()> release = {};
};

// Replaces the installed backend (a later install wins; earlier references stay valid).
void install_backend(Backend backend);
// The installed backend's parts; panic when nothing is installed.
Workspace& workspace();
Accessibility& accessibility();
ScriptingBridge& scripting_bridge();
std::shared_ptr<IdleTimeSource> idle_time_source();
// Runs the installed backend's release, once; call as the application quits.
void release_backend();

// What is done when the display server's connection is lost (`what` names it: "the X display",
// "the Wayland connection"), before the process ends: the capture saves the current activity.
using DisplayLostHandler = std::function<void(const std::string& what)>;
void set_display_lost_handler(DisplayLostHandler handler);
// Runs the handler once, on the thread that found the loss, and ends the process with status 1.
// Other threads that find the loss meanwhile wait for that end.
[[noreturn]] void display_lost(const std::string& what);

// A backend that observes nothing: no frontmost application, no elements, no idle figure, not
// trusted. Installed where no display can be reached.
Backend inert_backend();

}  // namespace orrely::platform
