#pragma once
#include <string>

namespace orrely::capture {

// Starts window capture over the installed platform backend: registers the handler, makes the
// process's one WindowChangeHandler and runs its init (which starts ax_observer_thread). Call once,
// on the main thread, after a backend is installed; later calls do nothing.
void start_capture();

// What the process says and does when the display server's connection (`what`) is lost: the
// current activity is stored up to now (waiting for the tracker a few seconds at most), and a line
// on standard error says so.
void save_activity_after_display_lost(const std::string& what);

}  // namespace orrely::capture
