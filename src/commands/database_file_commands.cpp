#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Whether `a` and `b` name the same file (hard links included). False when either cannot be read.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Opening the live file (or a hard link to it) as a second database would meet the live
// connection's lock and log under another name: SQLite answers a bare I/O error and leaves a
// journal beside the chosen name. And an export renamed over it would cut the live data off.
void refuse_live_database(const AppHandle& app, const std::filesystem::path& chosen) {
    const std::filesystem::path live = app.app_local_data_dir() / kDatabaseFileName;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (same_file(chosen, live.string() + suffix))
            throw storage::DatabaseError(
                "The chosen file is the database Orrely is using now (" + path_text(live) +
                "); choose a copy made with Export Database instead");
    }
}

void sync_path(const std::filesystem::path& p, int flags) {
    int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw storage::DatabaseError(os_error_text(errno), SQLITE_CANTOPEN, SQLITE_CANTOPEN);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw storage::DatabaseError(os_error_text(err), SQLITE_IOERR, SQLITE_IOERR_FSYNC);
}

// The copy that an export writes beside the chosen file and renames over it once complete, so that
// a failed or killed export leaves the chosen file as it was. Until the rename, a marker in the
// data directory names the copy, and the next start removes a copy that a killed export left.
class ExportCopy {
  public:
    ExportCopy(const std::filesystem::path& data_dir, const std::filesystem::path& chosen) {
        std::string marker = (data_dir / (std::string(kExportMarkerPrefix) + "XXXXXX")).string();
        int fd = ::mkstemp(marker.data());
        if (fd < 0) throw storage::DatabaseError(os_error_text(errno), SQLITE_CANTOPEN, SQLITE_CANTOPEN);
        ::close(fd);
        marker_ = marker;
        const std::string random = marker.substr(marker.size() - 6);
        const std::filesystem::path dir = chosen.has_parent_path() ? chosen.parent_path() : ".";
        copy_ = dir / ("." + chosen.filename().string() + kExportCopyInfix + random);
        {
            std::ofstream out(marker_, std::ios::trunc);
            out << copy_.string() << "\n";
            if (!out.flush()) {
                remove_files();
                throw storage::DatabaseError("the export could not be prepared in " + path_text(data_dir));
            }
        }
        fd = ::open(copy_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int err = errno;
            remove_files();
            throw storage::DatabaseError(os_error_text(err), SQLITE_CANTOPEN, SQLITE_CANTOPEN);
        }
        ::close(fd);
    }
    ~ExportCopy() { remove_files(); }
    ExportCopy(const ExportCopy&) = delete;
    ExportCopy& operator=(const ExportCopy&) = delete;

    const std::filesystem::path& path() const { return copy_; }

    // The complete copy takes the chosen file's place, on disk before the answer.
    void replace(const std::filesystem::path& chosen) {
        sync_path(copy_, O_RDONLY);
        if (::rename(copy_.c_str(), chosen.c_str()) != 0)
            throw storage::DatabaseError(os_error_text(errno), SQLITE_CANTOPEN, SQLITE_CANTOPEN);
        copy_.clear();
        const std::filesystem::path dir = chosen.has_parent_path() ? chosen.parent_path() : ".";
        try {
            sync_path(dir, O_RDONLY | O_DIRECTORY);
        } catch (const storage::DatabaseError&) {
            // The file is in place; only the directory entry's durability is left to the system.
        }
    }

  private:
    void remove_files() {
        std::error_code ignored;
        if (!copy_.empty()) {
            for (const char* suffix : {"", "-journal"}) std::filesystem::remove(copy_.string() + suffix, ignored);
        }
        if (!marker_.empty()) std::filesystem::remove(marker_, ignored);
    }
    std::filesystem::path marker_;
    std::filesystem::path copy_;
};

// A file name as an SQLite URI path: the characters that URIs give a meaning of their own escaped.
std::string uri_path(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The chosen file, read-only. A file in write-ahead-log mode (an export of an older version, a copy
// of a live database) makes a plain reader create a log and an index beside it, which then stay;
// without a log beside it there is nothing but the file to read, and it is opened as immutable,
// which creates nothing. With a log beside it (copied along), the log is read as well.
storage::Connection open_chosen_for_reading(const std::filesystem::path& chosen) {
    std::error_code ec;
    if (std::filesystem::exists(chosen.string() + "-wal", ec))
        return storage::Connection::open(chosen.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    return storage::Connection::open("file:" + uri_path(std::filesystem::absolute(chosen, ec).string()) +
                                         "?immutable=1",
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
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
    checked_path(*chosen);
    refuse_live_database(app, *chosen);
    {
        auto db = app.app_state().db.lock();
        ExportCopy copy(app.app_local_data_dir(), *chosen);
        {
            auto file = storage::Connection::open(
                copy.path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
            // Thrown away unless complete: neither a journal beside it nor syncs on the way.
            file.pragma("journal_mode", "OFF");
            file.pragma("synchronous", "OFF");
            Backup(file, *db).run();
            // The copy carries the live file's write-ahead-log mode in its header; whoever opens the
            // backup would get a log and an index beside it.
            file.pragma("journal_mode", "DELETE");
        }
        copy.replace(*chosen);
    }
    return path_text(*chosen);
}

std::optional<std::string> import_database(const AppHandle& app) {
    auto chosen = file_dialogs_of(app).open_file();
    if (!chosen) return std::nullopt;
    checked_path(*chosen);
    refuse_live_database(app, *chosen);
    // One import at a time: they share the scratch file.
    static std::mutex importing;
    std::lock_guard one_at_a_time(importing);
    std::int64_t live_page_size = app.app_state().db.lock()->query_i64("PRAGMA page_size");
    std::uint64_t generation = 0;
    LocalDateTime replaced_at;
    {
        // Copied, checked and migrated apart from the live data, without holding `db`: the
        // tracker goes on recording meanwhile, and a file that fails any step changes nothing.
        ScratchDatabase scratch(app.app_local_data_dir() / kImportScratchFileName);
        {
            // Read-only: importing never creates or changes the chosen file.
            auto file = open_chosen_for_reading(*chosen);
            copy_source(file, scratch.conn());
        }
        prepare_copy(scratch.conn(), storage::load_migrations(), live_page_size);

        // One backup replaces the whole live content; a copy that does not complete is rolled
        // back when the backup is finished, and the live data stays as it was.
        auto db = app.app_state().db.lock();
        Backup(*db, scratch.conn()).run();
        // The span open now belongs to the data just replaced: the tracker stores none of it.
        replaced_at = now_local();
        generation = mark_data_replaced(app);
        // The file carries the indexes of whoever wrote it; the interface's queries need ours.
        create_query_indexes(*db);
        // The file alone holds the imported data: a copy made now is complete.
        storage::checkpoint_truncate(*db);
    }
    // The imported keywords replace the ones the matchers were built from; then the window in
    // front starts afresh, matched against them.
    try {
        tracker::generate_matcher(app);
    } catch (...) {
        announce_data_replaced(app, replaced_at, generation);
        throw;
    }
    announce_data_replaced(app, replaced_at, generation);
    return path_text(*chosen);
}

}  // namespace orrely::commands::utils
