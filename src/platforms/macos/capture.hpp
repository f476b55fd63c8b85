#pragma once

namespace orrely::capture {

// Starts window capture over the installed platform backend: registers the handler, makes the
// process's one WindowChangeHandler and runs its init (which starts ax_observer_thread). Call once,
// on the main thread, after a backend is installed; later calls do nothing.
void start_capture();

}  // namespace orrely::capture
