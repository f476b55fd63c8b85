#include "state/database.hpp"

#include <exception>
#include <filesystem>

#include "state/private_files.hpp"

namespace orrely {

storage::Connection open_database(const AppHandle& app, const storage::MigrationList& migrations) {
    std::filesystem::path dir;
    try {
        dir = app.app_local_data_dir();
    } catch (...) {
        std::throw_with_nested(DataDirError("Couldn't find app_local_data_dir"));
    }
    prepare_private_dir(dir);
    create_private_file(dir / kDatabaseFileName);

    storage::Connection conn =
        storage::Connection::open((dir / kDatabaseFileName).string(), storage::kOpenFlags);

    // A failure from here on destroys `conn`, which closes it.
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
