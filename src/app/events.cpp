#include "app/events.hpp"

#include "app/wiring.hpp"
#include "common/panic.hpp"
#include "shell/shell.hpp"

namespace orrely::app {

void handle_run_event(const AppHandle& app, shell::RunEvent& event) {
    switch (event.kind()) {
        case shell::RunEvent::Kind::Ready:
            spawn_tracking(app);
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
        release_window_capture();
        auto& shell = app.state<shell::Shell>();
        // Spans that could not be written (a full disk) get a last try, then whoever copies the
        // database file after Quit gets every span, without the log beside it.
        save_waiting_spans_before_exit();
        auto closed = close_database_for_exit(app);
        shell.cleanup_before_exit();
        shell.exit(0);
    } else if (id == "toggle") {
        app.emit("updateData", nullptr);
        shell::WindowControl* window = shell::main_window(app);
        if (!window) panic("the window \"main\" does not exist");
        window->show();
        window->set_focus();
    }
}

}  // namespace orrely::app
