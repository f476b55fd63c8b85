#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands/file_commands.hpp"
#include "commands/services.hpp"
#include "common/utf8.hpp"
#include "state/database.hpp"
#include "storage/import_check.hpp"
#include "storage/migrations.hpp"
#include "tracker/generate_matcher.hpp"

namespace orrely::commands::utils {
namespace {

constexpr int kPagesPerStep = 100;

// Owns one backup; finishing it (also on an error) rolls back an unfinished copy.
class Backup {
  public:
    Backup(storage::Connection& to, storage::Connection& from) : to_(to) {
        backup_ = sqlite3_backup_init(to.raw(), "main", from.raw(), "main");
        if (!backup_) to.fail(sqlite3_errcode(to.raw()));
    }
    ~Backup() {
        if (backup_) sqlite3_backup_finish(backup_);
    }
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    int step() { return sqlite3_backup_step(backup_, kPagesPerStep); }
    // Fails with SQLite's text for a step's result code ("database is locked" for busy, "database
    // table is locked" for locked).
    [[noreturn]] void fail(int rc) { throw storage::DatabaseError(sqlite3_errstr(rc), rc & 0xff, rc); }
    void finish() {
        int rc = sqlite3_backup_finish(std::exchange(backup_, nullptr));
        if (rc != SQLITE_OK) to_.fail(rc);
    }
    // Copies every page in steps; a copy that does not complete is rolled back at the finish.
    void run() {
        int rc;
        do {
            rc = step();
        } while (rc == SQLITE_OK);
        if (rc != SQLITE_DONE) fail(rc);
        finish();
    }

  private:
    storage::Connection& to_;
    sqlite3_backup* backup_ = nullptr;
};

std::string path_text(const std::filesystem::path& p) {
    return utf8_lossy(p.native());
}

// SQLite takes a C string: a NUL inside the chosen path would silently name another file.
const std::string& checked_path(const std::filesystem::path& p) {
    auto nul = p.native().find('\0');
    if (nul != std::string::npos)
        throw storage::DatabaseError("nul byte found in provided data at position: " + std::to_string(nul));
    return p.native();
}

// A private database file beside the live one, where an import is copied, checked and migrated
// before it may replace the live data. Any leftover of an earlier, interrupted import is removed
// first; the file and its journal are removed again when done.
class ScratchDatabase {
  public:
    explicit ScratchDatabase(std::filesystem::path path) : path_(std::move(path)) {
        remove_files();
        conn_ = storage::Connection::open(path_.string(), storage::kOpenFlags);
        // Thrown away on any failure, so a crash needs no durability.
        conn_.pragma("synchronous", "OFF");
    }
    ~ScratchDatabase() {
        conn_.close();
        remove_files();
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;
    storage::Connection& conn() { return conn_; }

  private:
    void remove_files() {
        std::error_code ignored;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            std::filesystem::remove(path_.string() + suffix, ignored);
    }
    std::filesystem::path path_;
    storage::Connection conn_;
};

// Copies the chosen file into the scratch database. A source that stays busy is given two pauses
// of 100 ms; the third busy step ends the import.
void copy_source(storage::Connection& file, storage::Connection& scratch) {
    Backup backup(scratch, file);
    int rc;
    int busy = 0;
    for (;;) {
        rc = backup.step();
        if (rc == SQLITE_OK) continue;
        if (rc != SQLITE_BUSY) break;
        if (++busy >= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (rc != SQLITE_DONE) backup.fail(rc);
    backup.finish();
}

// Brings the checked copy to the current schema and gives it the live database's page size: a
// backup into a database in write-ahead-log mode cannot change the page size.
void prepare_copy(storage::Connection& scratch, const storage::MigrationList& migrations,
                  std::int64_t live_page_size) {
    // The copy carries the file's journal mode in its header; the page size changes only outside
    // write-ahead logging.
    scratch.pragma("journal_mode", "DELETE");
    storage::check_importable(scratch, migrations);
    scratch.pragma("foreign_keys", "OFF");  // the migrations rebuild tables that others refer to
    try {
        storage::apply_migrations(migrations, scratch);
    } catch (const storage::MigrationError& e) {
        throw storage::DatabaseError(
            "The chosen database cannot be brought to the current schema: " +
            (e.sqlite_message().empty() ? std::string(e.what()) : e.sqlite_message()));
    }
    storage::check_references(scratch);
    if (scratch.query_i64("PRAGMA page_size") != live_page_size) {
        scratch.pragma("page_size", live_page_size);
        scratch.execute("VACUUM");
    }
}

}  // namespace

std::optional<std::string> export_database(const AppHandle& app) {
    auto chosen = file_dialogs_of(app).save_file();
    if (!chosen) return std::nullopt;
    {
        auto db = app.app_state().db.lock();
        auto file =
            storage::Connection::open(checked_path(*chosen), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                                 SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
        Backup(file, *db).run();
    }
    return path_text(*chosen);
}

std::optional<std::string> import_database(const AppHandle& app) {
    auto chosen = file_dialogs_of(app).open_file();
    if (!chosen) return std::nullopt;
    const std::string& path = checked_path(*chosen);
    // One import at a time: they share the scratch file.
    static std::mutex importing;
    std::lock_guard one_at_a_time(importing);
    std::int64_t live_page_size = app.app_state().db.lock()->query_i64("PRAGMA page_size");
    {
        // Copied, checked and migrated apart from the live data, without holding `db`: the
        // tracker goes on recording meanwhile, and a file that fails any step changes nothing.
        ScratchDatabase scratch(app.app_local_data_dir() / ".sqlite3-import");
        {
            // Read-only: importing never creates or changes the chosen file.
            auto file = storage::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
            copy_source(file, scratch.conn());
        }
        prepare_copy(scratch.conn(), storage::load_migrations(), live_page_size);

        // One backup replaces the whole live content; a copy that does not complete is rolled
        // back when the backup is finished, and the live data stays as it was.
        auto db = app.app_state().db.lock();
        Backup(*db, scratch.conn()).run();
        // The file carries the indexes of whoever wrote it; the interface's queries need ours.
        create_query_indexes(*db);
    }
    // The imported keywords replace the ones the matchers were built from.
    tracker::generate_matcher(app);
    return path_text(*chosen);
}

}  // namespace orrely::commands::utils
