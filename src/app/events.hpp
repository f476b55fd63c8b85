#pragma once
#include <chrono>
#include <string>

#include "shell/events.hpp"
#include "shell/window_control.hpp"
#include "state/app_handle.hpp"

namespace orrely::app {

// Ready: starts the tracking threads, then ends on the exit signals. Exit requests: always refused.
void handle_run_event(const AppHandle& app, shell::RunEvent& event);
// Close requests hide the window and are refused.
void handle_window_event(shell::WindowControl& window, shell::WindowEvent& event);
// "toggle": "updateData" to the pages, then show and focus "main". "quit": quit_application.
void handle_tray_menu_event(const AppHandle& app, const std::string& id);
// Ends the application (main thread): the capture's desktop parts taken back, the open span stored
// up to now and the waiting spans written (each within a few seconds at most), the database
// closed, the shell cleaned up, exit status 0.
void quit_application(const AppHandle& app);
// How long quit_application waits for the tracker to store the open span, and until when it tries
// to close the database, from the moment it was called. The rest of the end (the tray, the
// windows) takes well under a second, so the process ends within 5 s of the request.
inline constexpr std::chrono::milliseconds kTrackerEndBound{3500};
inline constexpr std::chrono::milliseconds kDatabaseCloseBound{4000};
// Installs the handlers of SIGTERM, SIGHUP and SIGINT on the main loop (first thing at start); a
// signal before the application is ready is held until it is.
void catch_exit_signals();
// Quit as the tray's "Quit" does, on the main thread: at once when the application is ready, held
// until it is during the start, and after a failed start the process ends with its status.
void request_quit_application();
// From a failed start on (its message may be waiting for a click that never comes at a logout),
// SIGTERM, SIGHUP and SIGINT end the process at once with kPanicExitStatus; one that came during
// the start ends it as soon as the failure has been reported.
void end_failed_start_on_exit_signals();
// From the ready event on, SIGTERM, SIGHUP and SIGINT run quit_application on the main loop (at
// once when one came before).
void end_on_exit_signals(const AppHandle& app);

}  // namespace orrely::app
