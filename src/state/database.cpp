#include "state/database.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <filesystem>

namespace orrely {
namespace {

// Creates `dir` and any missing parent with mode 0700: the directory holds the user's activity
// history, and the XDG rules ask for private base directories. Existing directories keep their
// mode. Errors are ignored: opening the file below reports a directory that is not there.
void create_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path current;
    for (const auto& part : dir) {
        current /= part;
        if (part.empty() || part == current.root_path()) continue;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

}  // namespace

storage::Connection open_database(const AppHandle& app, const storage::MigrationList& migrations) {
    std::filesystem::path dir;
    try {
        dir = app.app_local_data_dir();
    } catch (...) {
        std::throw_with_nested(DataDirError("Couldn't find app_local_data_dir"));
    }
    create_private_dirs(dir);

    storage::Connection conn =
        storage::Connection::open((dir / kDatabaseFileName).string(), storage::kOpenFlags);

    // A failure from here on destroys `conn`, which closes it.
    // A file of a newer version is refused before anything writes to it: the switch to WAL below
    // rewrites the file's header.
    storage::check_known_schema_version(conn.query_i64("PRAGMA user_version"),
                                        static_cast<std::int64_t>(migrations.size()));
    conn.pragma("journal_mode", "WAL");
    conn.pragma("foreign_keys", "OFF");  // the migrations rebuild tables that others refer to
    conn.pragma("synchronous", "NORMAL");
    conn.pragma("temp_store", "MEMORY");
    conn.pragma("mmap_size", std::int64_t{50000000});
    conn.pragma("wal_checkpoint", "truncate");

    storage::apply_migrations(migrations, conn);

    // SQLite changes the vacuum mode of a populated file only at a VACUUM, which never runs, so
    // files keep the mode they were created with.
    conn.pragma("auto_vacuum", "INCREMENTAL");
    conn.pragma("foreign_keys", "ON");
    conn.pragma("optimize", "");
    return conn;
}

void hand_over_database(AppState& state, storage::Connection connection) {
    auto db = state.db.lock();
    db->close();
    *db = std::move(connection);
}

}  // namespace orrely
