#pragma once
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
// From the ready event on, SIGTERM, SIGHUP and SIGINT run quit_application on the main loop.
void end_on_exit_signals(const AppHandle& app);

}  // namespace orrely::app
