#pragma once
// The one place where the application reaches into its collaborators: the migration list, the
// database hand-over, the settings, the matchers, the panic log, the background threads, the
// capture, the plugins and the command layer.
#include <chrono>
#include <memory>
#include <optional>

#include "common/guarded.hpp"
#include "common/time.hpp"
#include "shell/shell.hpp"
#include "state/app_handle.hpp"
#include "storage/sqlite.hpp"

namespace orrely::app {

// The embedded migration list, opaque here: loaded by main, applied (and released) by setup_app.
struct PendingMigrations;
using Migrations = std::shared_ptr<PendingMigrations>;

// Step 1 of start-up. Throws the loading error.
Migrations load_embedded_migrations();
// Opens and migrates the database file and puts the connection into db. Throws open_database's error.
void open_and_hand_over_database(const AppHandle& app, Migrations migrations);
// The stored data-collection choice. Throws the settings store's error.
bool read_data_collection(const AppHandle& app);
// Rebuilds keyword_index and the matchers. Throws on a database or matcher failure.
void build_matchers(const AppHandle& app);
// record_panic becomes the process-wide panic hook.
void install_panic_log(const AppHandle& app);
// The usage-upload thread, then the keyword-exchange thread.
void start_exchange_threads(const AppHandle& app);
// idle_watcher, then tracker_thread, with the X11 idle source.
void spawn_tracking(const AppHandle& app);
// The X11 capture backend and the window-change capture (main thread).
void start_window_capture();
// Takes back what the capture backend put into the desktop (the KWin script); main thread, at Quit.
void release_window_capture();
// The accessibility permission of the commands: the desktop's accessibility switch, asked about in
// a native dialog above the window "main".
void manage_accessibility_trust(AppHandle app);
// What the tracker and the commands are given: the restart of the tracker's span after the
// stored activity is replaced (a message to the tracker thread), and desktop notifications.
void manage_tracker_services(AppHandle app);
// As the application ends (Quit, a logout, a signal): the tracker thread stores the span open at
// `at` and writes the spans that wait, if it can by `deadline` (what it cannot store then is stored
// at the next start, up to `at` when the tracker got to the end, else up to the journal's last
// moment).
void end_session_before_exit(const Stamp& at, std::chrono::steady_clock::time_point deadline);
// At Quit: the write-ahead log copied into the database file and the connection closed, so that
// the file alone holds every span. The returned guard keeps db for the rest of the process: nothing
// writes after this. None when the connection could not be had by `deadline` (then it is left
// open); a checkpoint that would wait for another program's lock is left for the next start.
std::optional<Mutex<storage::Connection>::Guard> close_database_for_exit(
    const AppHandle& app, std::chrono::steady_clock::time_point deadline);
// Plugins of the first group (notifications, dialogs, process, updater, os, shell access) and of
// the second (HTTP client, shell access again, store, start at login).
void register_plugins_first(shell::Builder& builder);
void register_plugins_second(shell::Builder& builder);
// The shell's own modules the page calls as plugins (app, event, window, and the granted modules
// this shell does not offer, which answer "not supported").
void register_shell_modules(shell::Builder& builder);
// The application's own commands.
shell::CommandHandler command_handler();

}  // namespace orrely::app
