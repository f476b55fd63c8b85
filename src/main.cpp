#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "app/events.hpp"
#include "app/single_instance.hpp"
#include "app/startup.hpp"
#include "common/panic.hpp"
#include "platform/wayland/display_servers.hpp"
#include "shell/asset_map.hpp"
#include "shell/icons.hpp"

namespace {

// The launcher's "Quit" action (the desktop entry's): for desktops without a tray, where the tray
// menu's "Quit" cannot be reached.
bool quit_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--quit") return true;
    return false;
}

}  // namespace

// Arguments are otherwise ignored: "--quit" is the one option.
int main(int argc, char** argv) {
    int status = orrely::shell::kPanicExitStatus;
    if (quit_requested(argc, argv)) {
        orrely::catch_panic([&] { status = orrely::app::quit_running_instance(); });
        std::fflush(nullptr);
        std::_Exit(status);
    }
    orrely::catch_panic([&] {
        orrely::app::Startup startup;
        startup.catch_exit_signals = orrely::app::catch_exit_signals;
        startup.unreachable_display = [] { return orrely::platform::wayland::unreachable_display_servers(); };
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
