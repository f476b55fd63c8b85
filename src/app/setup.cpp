#include "app/setup.hpp"

#include "app/events.hpp"
#include "common/panic.hpp"
#include "state/app_state.hpp"

namespace orrely::app {

shell::WindowOptions main_window_options() {
    shell::WindowOptions options;
    options.label = "main";
    options.url = "index.html";
    options.title = "Orrely";
    options.min_width = 1150;
    options.min_height = 886;
    options.centered = true;
    options.resizable = true;
    options.maximizable = false;
    return options;
}

shell::Menu tray_menu() {
    shell::Menu menu;
    menu.append(shell::MenuItem::item("toggle", "Open Dashboard"))
        .append(shell::MenuItem::make_separator())
        .append(shell::MenuItem::item("quit", "Quit"));
    return menu;
}

void setup_app(shell::Shell& shell, Migrations migrations) {
    // 1. A tray application: no task-bar entry. Nothing to fail here.
    shell.set_activation_policy_accessory();
    // 2.-3. The window (the system title bar stands in for the overlay style).
    shell.create_window(main_window_options());
    // The permission the Home page checks: the desktop's accessibility switch.
    manage_accessibility_trust(shell.handle());
    manage_tracker_services(shell.handle());
    // 4. The tray menu.
    shell::Menu menu = tray_menu();
    shell::TrayIcon* tray = shell.tray_by_id("main");
    if (!tray) panic("tray icon \"main\" not found");
    tray->set_menu(menu);
    tray->on_menu_event([app = shell.handle()](const std::string& id) { handle_tray_menu_event(app, id); });
    // 5.-9.
    setup_app_state(shell.handle(), std::move(migrations));
}

void setup_app_state(const AppHandle& app, Migrations migrations) {
    open_and_hand_over_database(app, std::move(migrations));
    migrations.reset();
    bool enabled = read_data_collection(app);
    app.app_state().data_collection_enabled.store(enabled, std::memory_order_release);
    build_matchers(app);
    install_panic_log(app);
    start_exchange_threads(app);
}

}  // namespace orrely::app
