#pragma once
#include <exception>
#include <functional>
#include <string>

#include "app/wiring.hpp"
#include "shell/shell.hpp"

namespace orrely::app {

// The parts of start-up that tests replace.
struct Startup {
    std::function<Migrations()> load_migrations = load_embedded_migrations;
    std::function<void()> start_capture = start_window_capture;
    std::function<void(shell::Builder&)> register_first = register_plugins_first;
    std::function<void(shell::Builder&)> register_second = register_plugins_second;
    std::function<void(shell::Builder&)> register_modules = register_shell_modules;
    std::function<shell::CommandHandler()> commands = command_handler;
    // The generated context: configuration, embedded interface, icons.
    std::function<shell::Context()> context;
    // Builds and runs; by default the real shell. Returns the process's exit status.
    std::function<int(shell::Builder&, shell::Context)> build_and_run;
};

// The start-up sequence. Returns the exit status: 1 after printing "Error: <report>" to standard
// error, or what the event loop ends with (it normally ends the process itself).
int run_main(const Startup& startup);

// "Error: " is not part of it: the outermost message, then each nested cause on its own line.
std::string error_report(const std::exception& error);

// True on the process's initial thread.
bool is_process_main_thread();

}  // namespace orrely::app
