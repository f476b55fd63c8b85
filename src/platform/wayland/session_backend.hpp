#pragma once
#include "platform/session.hpp"

namespace orrely::platform::wayland {

// Chooses the capture backend from the session (saying which once on standard error) and installs
// it: the wlroots one on a wlroots compositor that offers the foreign-toplevel manager, the KWin one
// on Plasma when KWin takes its script, the GNOME Shell one when the Shell runs Orrely's extension
// (installing and enabling it first where needed: it runs from the next login on, and a desktop
// notification says so), else the X11 one (on a Wayland session through XWayland). Call on the
// main thread.
void install_session_backend();

}  // namespace orrely::platform::wayland

namespace orrely::platform {
using wayland::install_session_backend;
}  // namespace orrely::platform
