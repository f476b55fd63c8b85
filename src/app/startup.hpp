#pragma once
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/single_instance.hpp"
#include "app/wiring.hpp"
#include "shell/shell.hpp"

namespace orrely::app {

// The parts of start-up that tests replace.
struct Startup {
    std::function<Migrations()> load_migrations = load_embedded_migrations;
    // nullopt: this launch is the one instance. A status: another instance runs and has been asked
    // to show itself; this launch ends with that status.
    std::function<std::optional<int>()> claim_instance = claim_single_instance;
    // The running instance's answer to later launches.
    std::function<void(const AppHandle&)> serve_instance = serve_single_instance;
    std::function<void()> start_capture = start_window_capture;
    std::function<void(shell::Builder&)> register_first = register_plugins_first;
    std::function<void(shell::Builder&)> register_second = register_plugins_second;
    std::function<void(shell::Builder&)> register_modules = register_shell_modules;
    std::function<shell::CommandHandler()> commands = command_handler;
    // The generated context: configuration, embedded interface, icons.
    std::function<shell::Context()> context;
    // Builds and runs; by default the real shell. Returns the process's exit status.
    std::function<int(shell::Builder&, shell::Context)> build_and_run;
    // First of all: the exit signals (the real application's; tests leave them alone).
    std::function<void()> catch_exit_signals;
    // Before the capture and GTK: what was tried when no display server answers, nullopt when one
    // does (the real application's; tests leave it out).
    std::function<std::optional<std::string>()> unreachable_display;
};

// The start-up sequence. Returns the exit status: 1 after printing "Error: <report>" to standard
// error, the claim's status when another instance already runs, kPanicExitStatus after "orrely: no display server
// can be reached: <what was tried>", or what the event loop ends with (it normally ends the process
// itself).
int run_main(const Startup& startup);

// "Error: " is not part of it: the outermost message, then each nested cause on its own line.
std::string error_report(const std::exception& error);

// True on the process's initial thread.
bool is_process_main_thread();

}  // namespace orrely::app
