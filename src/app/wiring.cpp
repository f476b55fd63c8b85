#include "app/wiring.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "commands/accessibility_trust.hpp"
#include "commands/services.hpp"
#include "common/panic.hpp"
#include "commands/dispatch.hpp"
#include "exchange/data_collection.hpp"
#include "exchange/data_collection_setting.hpp"
#include "exchange/keyword_sync.hpp"
#include "platform/backend.hpp"
#include "platform/x11/atspi_status.hpp"
#include "platform/wayland/session_backend.hpp"
#include "platform/wayland/toolkit_display_loss.hpp"
#include "platform/x11/x11_backend.hpp"
#include "platforms/macos/capture.hpp"
#include "platforms/macos/send_window.hpp"
#include "shell/plugins/accessibility_prompt.hpp"
#include "shell/plugins/desktop_notifications.hpp"
#include "shell/plugins/service_plugins.hpp"
#include "shell/plugins/simple_plugins.hpp"
#include "shell/plugins/ui_plugins.hpp"
#include "state/app_state.hpp"
#include "state/database.hpp"
#include "state/panic_log.hpp"
#include "state/user_notifier.hpp"
#include "storage/migrations.hpp"
#include "tracker/generate_matcher.hpp"
#include "tracker/notification.hpp"
#include "tracker/span_journal.hpp"
#include "tracker/span_saving.hpp"
#include "tracker/tracker.hpp"

namespace orrely::app {

struct PendingMigrations {
    storage::MigrationList list;
};

Migrations load_embedded_migrations() {
    return std::make_shared<PendingMigrations>(storage::load_migrations());
}

void open_and_hand_over_database(const AppHandle& app, Migrations migrations) {
    static const storage::MigrationList kNone;
    storage::Connection connection = open_database(app, migrations ? migrations->list : kNone);
    hand_over_database(app.app_state(), std::move(connection));
}

bool read_data_collection(const AppHandle& app) {
    return read_data_collection_setting(app);
}

void build_matchers(const AppHandle& app) {
    tracker::generate_matcher(app);
}

void install_panic_log(const AppHandle& app) {
    orrely::install_panic_log(app);
}

void start_exchange_threads(const AppHandle& app) {
    data_collection::spawn_usage_upload_thread(app);
    exchange::spawn_keyword_sync_thread(app);
}

void spawn_tracking(const AppHandle& app) {
    // GTK has opened its X display by now and put in its own handler of a lost connection, which
    // would end the process before the open span is saved.
    platform::x11::handle_display_loss();
    // The open span is kept beside the database, so a crash loses only the last moments of it.
    AppHandle handle = app;
    tracker::manage_open_span_journal(handle);
    tracker::spawn(app, platform::idle_time_source());
}

void start_window_capture() {
    // Before GTK connects: a lost Wayland connection of GTK's own saves the open span first.
    platform::wayland::watch_toolkit_display_loss();
    // The session says which display server to watch; without one a backend that observes nothing
    // is installed (and says so).
    platform::install_session_backend();
    capture::start_capture();
}

void release_window_capture() {
    platform::release_backend();
}

void manage_accessibility_trust(AppHandle app) {
    app.manage<commands::AccessibilityTrust>(std::make_shared<commands::DesktopAccessibilityTrust>(
        std::make_shared<platform::x11::AtspiStatusSwitch>(),
        shell::plugins::make_main_window_accessibility_prompt(app)));
}

namespace {

// The restart goes to the tracker thread as a message, in order with the windows captured before it.
class ChannelTrackerRestart : public commands::TrackerRestart {
  public:
    void data_replaced(const LocalDateTime& at, std::uint64_t generation) override {
        notification::notification_channel().send(notification::DataReplaced{at, generation});
    }
};

// The tracker must never wait on the session bus: each notification is shown from its own thread.
class DesktopUserNotifier : public UserNotifier {
  public:
    explicit DesktopUserNotifier(std::shared_ptr<shell::plugins::DesktopNotifications> service)
        : service_(std::move(service)) {}
    void notify(const std::string& title, const std::string& body) override {
        spawn_thread([service = service_, title, body] {
            try {
                service->show(title, body, std::nullopt);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s (%s)\n", title.c_str(), body.c_str(), e.what());
            }
        });
    }

  private:
    std::shared_ptr<shell::plugins::DesktopNotifications> service_;
};

}  // namespace

void manage_tracker_services(AppHandle app) {
    app.manage<commands::TrackerRestart>(std::make_shared<ChannelTrackerRestart>());
    app.manage<UserNotifier>(std::make_shared<DesktopUserNotifier>(
        shell::plugins::make_libnotify_notifications(app_config().product_name)));
}

void end_session_before_exit(const Stamp& at, std::chrono::steady_clock::time_point deadline) {
    // In order after the windows the capture saw before the end.
    auto saved = std::make_shared<std::promise<bool>>();
    auto done = saved->get_future();
    capture::send_in_order(notification::SessionEnd{at, std::move(saved)});
    done.wait_until(deadline);
}

std::optional<Mutex<storage::Connection>::Guard> close_database_for_exit(
    const AppHandle& app, std::chrono::steady_clock::time_point deadline) {
    // The tracker or a command may be inside SQLite's busy wait for a lock another program holds:
    // waited for until the deadline and no longer. Without the close nothing is lost: SQLite
    // replays its log at the next open, and a transaction cut short was never committed.
    for (;;) {
        if (auto db = app.app_state().db.try_lock()) {
            // No second busy wait: a checkpoint that cannot run now runs at the next start.
            if ((*db)->is_open()) sqlite3_busy_timeout((*db)->raw(), 0);
            storage::checkpoint_truncate(**db);
            (*db)->close();
            return db;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void register_plugins_first(shell::Builder& builder) {
    builder.plugin(shell::plugins::make_notification_plugin());
    builder.plugin(shell::plugins::make_dialog_plugin());
    builder.plugin(shell::plugins::make_process_plugin());
    builder.plugin(shell::plugins::make_updater_plugin());
    builder.plugin(shell::plugins::make_os_plugin());
    builder.plugin(shell::plugins::make_opener_plugin());
}

void register_plugins_second(shell::Builder& builder) {
    builder.plugin(shell::plugins::make_unsupported_plugin("http"));
    // Registered again on purpose, as the plugin table has it: the second replaces the first.
    builder.plugin(shell::plugins::make_opener_plugin());
    builder.plugin(shell::plugins::make_store_plugin());
    builder.plugin(shell::plugins::make_autostart_plugin());
}

void register_shell_modules(shell::Builder& builder) {
    builder.plugin(shell::plugins::make_app_plugin());
    builder.plugin(shell::plugins::make_event_plugin());
    builder.plugin(shell::plugins::make_window_plugin());
    for (const char* name : {"menu", "tray", "path", "resources"}) {
        builder.plugin(shell::plugins::make_unsupported_plugin(name));
    }
}

shell::CommandHandler command_handler() {
    return [](const AppHandle& app, const std::string& name, const nlohmann::json& args,
              shell::CommandResponder respond) { dispatch_command(app, name, args, std::move(respond)); };
}

}  // namespace orrely::app
