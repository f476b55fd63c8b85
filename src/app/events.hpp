#pragma once
#include <string>

#include "shell/events.hpp"
#include "shell/window_control.hpp"
#include "state/app_handle.hpp"

namespace orrely::app {

// Ready: starts the tracking threads. Exit requests: always refused.
void handle_run_event(const AppHandle& app, shell::RunEvent& event);
// Close requests hide the window and are refused.
void handle_window_event(shell::WindowControl& window, shell::WindowEvent& event);
// "toggle": "updateData" to the pages, then show and focus "main". "quit": clean up, exit 0.
void handle_tray_menu_event(const AppHandle& app, const std::string& id);

}  // namespace orrely::app
