#include "app/events.hpp"

#include <glib-unix.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/wiring.hpp"
#include "common/panic.hpp"
#include "shell/shell.hpp"

namespace orrely::app {

void quit_application(const AppHandle& app) {
    // The moment the user chose to end: the open span ends here, not after the clean-up.
    const Stamp at = now_stamp();
    // A logout gives a few seconds before SIGKILL: whatever holds the database, the end comes
    // within kExitBound, and what could not be stored by then waits in the journal.
    const auto started = std::chrono::steady_clock::now();
    release_window_capture();
    auto& shell = app.state<shell::Shell>();
    // The open span and the spans that could not be written (a full disk) are stored, then whoever
    // copies the database file after Quit gets every span, without the log beside it.
    end_session_before_exit(at, started + kTrackerEndBound);
    auto closed = close_database_for_exit(app, started + kDatabaseCloseBound);
    shell.cleanup_before_exit();
    shell.exit(0);
}

namespace {

struct ExitSignals {
    std::unique_ptr<AppHandle> app;  // once the application is ready
    bool requested = false;          // a signal came before
    bool start_failed = false;       // the start failed: nothing will be ready
};

ExitSignals& exit_signals() {
    static auto* signals = new ExitSignals();  // lives as long as the process
    return *signals;
}

[[noreturn]] void end_failed_start() {
    // The report is on standard error already; only the message waits for a click.
    std::fflush(nullptr);
    std::_Exit(shell::kPanicExitStatus);
}

gboolean on_exit_signal(gpointer) {
    request_quit_application();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void request_quit_application() {
    ExitSignals& signals = exit_signals();
    if (signals.app)
        quit_application(*signals.app);
    else if (signals.start_failed)
        end_failed_start();
    else
        signals.requested = true;  // ended as soon as there is something to end
}

void end_failed_start_on_exit_signals() {
    ExitSignals& signals = exit_signals();
    signals.start_failed = true;
    // Held since the start: ended as soon as the failure's report is out, without waiting for
    // the message to be closed (this runs inside setup, before that report).
    if (signals.requested) g_idle_add([](gpointer) -> gboolean { end_failed_start(); }, nullptr);
}

void catch_exit_signals() {
    // A logout or shutdown (SIGTERM, then SIGKILL a few seconds later), a closed terminal (SIGHUP)
    // and Ctrl+C (SIGINT) end the application as Quit does, on the main loop where Quit runs. Caught
    // from the first moment, so that a signal during the start does not kill the process outright.
    static bool caught = false;
    if (std::exchange(caught, true)) return;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(signal, on_exit_signal, nullptr);
}

void end_on_exit_signals(const AppHandle& app) {
    catch_exit_signals();
    ExitSignals& signals = exit_signals();
    signals.app = std::make_unique<AppHandle>(app);
    if (signals.requested) quit_application(app);
}

void handle_run_event(const AppHandle& app, shell::RunEvent& event) {
    switch (event.kind()) {
        case shell::RunEvent::Kind::Ready:
            spawn_tracking(app);
            end_on_exit_signals(app);
            break;
        case shell::RunEvent::Kind::ExitRequested:
            // The application lives in the tray: only "Quit" (or a relaunch) ends it.
            event.prevent_exit();
            break;
        default:
            break;
    }
}

void handle_window_event(shell::WindowControl& window, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEvent::Kind::CloseRequested) return;
    window.hide();
    event.prevent_close();
}

void handle_tray_menu_event(const AppHandle& app, const std::string& id) {
    if (id == "quit") {
        quit_application(app);
    } else if (id == "toggle") {
        app.emit("updateData", nullptr);
        shell::WindowControl* window = shell::main_window(app);
        if (!window) panic("the window \"main\" does not exist");
        window->show();
        window->set_focus();
    }
}

}  // namespace orrely::app
