#pragma once
#include "app/wiring.hpp"
#include "shell/shell.hpp"

namespace orrely::app {

// The setup hook: tray-application policy, the window "main", the tray menu, then the application
// state (setup_app_state). Throws the failing step's error; the shell turns it into its panic.
void setup_app(shell::Shell& shell, Migrations migrations);

// The window "main" as the application opens it.
shell::WindowOptions main_window_options();
// "Open Dashboard" (toggle), a separator, "Quit" (quit).
shell::Menu tray_menu();

// Steps after the window and tray: database hand-over, data-collection setting, matchers, panic
// log, background threads.
void setup_app_state(const AppHandle& app, Migrations migrations);

}  // namespace orrely::app
