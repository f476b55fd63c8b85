#include "app/events.hpp"

#include <glib-unix.h>

#include <csignal>

#include "app/wiring.hpp"
#include "common/panic.hpp"
#include "shell/shell.hpp"

namespace orrely::app {

void quit_application(const AppHandle& app) {
    // The moment the user chose to end: the open span ends here, not after the clean-up.
    const Stamp at = now_stamp();
    release_window_capture();
    auto& shell = app.state<shell::Shell>();
    // The open span and the spans that could not be written (a full disk) are stored, then whoever
    // copies the database file after Quit gets every span, without the log beside it.
    end_session_before_exit(at);
    auto closed = close_database_for_exit(app);
    shell.cleanup_before_exit();
    shell.exit(0);
}

void end_on_exit_signals(const AppHandle& app) {
    // A logout or shutdown (SIGTERM, then SIGKILL a few seconds later), a closed terminal (SIGHUP)
    // and Ctrl+C (SIGINT) end the application as Quit does, on the main loop where Quit runs.
    static AppHandle* handle = new AppHandle(app);  // lives as long as the process
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                quit_application(*static_cast<AppHandle*>(data));
                return G_SOURCE_REMOVE;
            },
            handle);
    }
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
