#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/backend.hpp"
#include "platform/backend_switch.hpp"
#include "platform/session.hpp"
#include "platform/wayland/gnome_backend.hpp"

namespace orrely::platform::wayland {

// Chooses the capture backend from the session (saying which once on standard error) and installs
// it: the wlroots one on a wlroots compositor that offers the foreign-toplevel manager, the KWin one
// on Plasma when KWin takes its script, on GNOME Shell the switch between Orrely's extension and
// XWayland's windows (installing and enabling the extension first where needed: it runs from the
// next login on, and a desktop notification says so; while it is off, XWayland's windows until it
// runs), else the X11 one (on a Wayland session through XWayland). Call on the main thread.
void install_session_backend();

// Installs GNOME Shell's backend and follows the extension: while it does not run (off at the start,
// switched off, removed, failed, the Shell gone), `make_fallback` (made the first time it is needed)
// observes the windows, and the open span ends the moment it stopped; as soon as it runs, it is
// taken up with the window in front. `tell_user` is called once at each stop, and once each time it
// runs again, with a line for standard error and a notification (empty: none). Returns the installed
// switch. Call on the main thread.
std::shared_ptr<BackendSwitch> install_gnome_shell_backend(
    std::shared_ptr<GnomeShellBackend> backend, std::function<Backend()> make_fallback,
    std::function<void(const std::string& line, const std::string& notification)> tell_user);
// The same switch, following the extension, without installing it.
std::shared_ptr<BackendSwitch> follow_gnome_shell_extension(
    std::shared_ptr<GnomeShellBackend> backend, std::function<Backend()> make_fallback,
    std::function<void(const std::string& line, const std::string& notification)> tell_user);

}  // namespace orrely::platform::wayland

namespace orrely::platform {
using wayland::install_session_backend;
}  // namespace orrely::platform
