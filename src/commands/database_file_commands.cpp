#include <chrono>
#include <thread>

#include "commands/file_commands.hpp"
#include "commands/services.hpp"
#include "common/utf8.hpp"
#include "state/database.hpp"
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

// The schema version this build brings every database to.
std::int64_t current_schema_version() {
    auto migrations = storage::load_migrations();
    return migrations.empty() ? 0 : static_cast<std::int64_t>(migrations.back().id);
}

// Reading the header and the schema fails with SQLite's "file is not a database" for anything
// that is not a database; a database without a single table has nothing to import.
void check_importable(storage::Connection& source) {
    std::int64_t version = source.query_i64("PRAGMA user_version");
    std::int64_t tables = source.query_i64("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table'");
    if (tables == 0)
        throw storage::DatabaseError("The chosen file is an empty database: there is nothing to import");
    std::int64_t current = current_schema_version();
    if (version > current)
        throw storage::DatabaseError("The chosen database has schema version " + std::to_string(version) +
                                     ", newer than this version of the application reads (" +
                                     std::to_string(current) + ")");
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
        Backup backup(file, *db);
        int rc;
        do {
            rc = backup.step();
        } while (rc == SQLITE_OK);
        if (rc != SQLITE_DONE) backup.fail(rc);
        backup.finish();
    }
    return path_text(*chosen);
}

std::optional<std::string> import_database(const AppHandle& app) {
    auto chosen = file_dialogs_of(app).open_file();
    if (!chosen) return std::nullopt;
    {
        auto db = app.app_state().db.lock();
        // Read-only: importing never creates or changes the chosen file.
        auto file =
            storage::Connection::open(checked_path(*chosen), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        check_importable(file);
        {
            Backup backup(*db, file);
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
        file.close();
        // The copy may come from an older version: bring it to the schema this build writes.
        db->pragma("foreign_keys", "OFF");
        try {
            storage::apply_migrations(storage::load_migrations(), *db);
        } catch (...) {
            db->pragma("foreign_keys", "ON");
            throw;
        }
        db->pragma("foreign_keys", "ON");
        // The copy carries the indexes of whoever wrote it; the interface's queries need ours.
        create_query_indexes(*db);
    }
    // The imported keywords replace the ones the matchers were built from.
    tracker::generate_matcher(app);
    return path_text(*chosen);
}

}  // namespace orrely::commands::utils
