#include "app/startup.hpp"
#include "common/panic.hpp"
#include "shell/asset_map.hpp"
#include "shell/icons.hpp"

// Arguments are ignored: the application has no command-line options.
int main() {
    int status = orrely::shell::kPanicExitStatus;
    orrely::catch_panic([&] {
        orrely::app::Startup startup;
        startup.context = [] {
            orrely::shell::Context context;
            context.config = orrely::app_config();
            context.assets = &orrely::shell::embedded_assets();
            context.window_icon_png = orrely::shell::window_icon_png();
            context.tray_id = "main";
            context.tray_icon_png = orrely::shell::tray_icon_png();
            return context;
        };
        status = orrely::app::run_main(startup);
    });
    return status;
}
