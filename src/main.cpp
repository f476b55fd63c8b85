#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/events.hpp"
#include "app/events.hpp"
#include "app/startup.hpp"
#include "common/panic.hpp"
#include "shell/asset_map.hpp"
#include "shell/icons.hpp"

// Arguments are ignored: the application has no command-line options.
int main() {
    int status = orrely::shell::kPanicExitStatus;
    orrely::catch_panic([&] {
        orrely::app::Startup startup;
        startup.catch_exit_signals = orrely::app::catch_exit_signals;
        startup.catch_exit_signals = orrely::app::catch_exit_signals;
        startup.context = [] {
            orrely::shell::Context context;
            // A version text that is not a semantic version is a fault of the build: panic.
            try {
                context.config = orrely::app_config();
            } catch (const std::exception& e) {
                orrely::panic(e.what());
            }
            context.assets = &orrely::shell::embedded_assets();
            context.window_icon_png = orrely::shell::window_icon_png();
            context.tray_id = "main";
            context.tray_icon_png = orrely::shell::tray_icon_png();
            return context;
        };
        status = orrely::app::run_main(startup);
    });
    // Start-up errors and a failed setup hook end here while the capture threads still run: end
    // the process the way "Quit" does, without static destructors pulling state from under them.
    std::fflush(nullptr);
    std::_Exit(status);
}
