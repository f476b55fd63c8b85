#include "state/database.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "state/private_files.hpp"

namespace orrely {

void create_query_indexes(storage::Connection& conn) {
    // Lookups the versioned schema has no index for. They are created here, not by a migration:
    // the schema version and its tables stay those every reader of this version knows, and a
    // reader that ignores these indexes still sees the same rows. The planner needs no statistics
    // to use them (the statements are phrased so that each has one obvious index), so none are
    // gathered.
    conn.execute_batch(
        // Spans by start time: a day's spans without reading the whole table.
        "CREATE INDEX IF NOT EXISTS triggers_by_date_from ON triggers(date_from);"
        // Spans that end before they start (a clock set back). Ranges are bounded on date_from by
        // their end only for ordinary spans; these few are found here.
        "CREATE INDEX IF NOT EXISTS triggers_reversed ON triggers(date_from) WHERE date_from > date_to;"
        // A trigger's keyword links: the link table's key begins with keyword_id.
        "CREATE INDEX IF NOT EXISTS trigger_keywords_by_trigger ON trigger_keywords(trigger_id, keyword_id);"
        // A keyword's categories: the link table's key begins with category_id. Without it, reading
        // the unsubmitted keywords' categories scanned the links once per keyword.
        "CREATE INDEX IF NOT EXISTS category_keywords_by_keyword ON category_keywords(keyword_id);"
        // A keyword's seconds over a range of days, read from the index alone.
        "CREATE INDEX IF NOT EXISTS daily_keyword_reports_by_keyword_day "
        "ON daily_keyword_reports(keyword_id, date_created, seconds);");
}

void remove_interrupted_copies(const std::filesystem::path& data_dir) {
    std::error_code ignored;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        std::filesystem::remove(data_dir / (std::string(kImportScratchFileName) + suffix), ignored);

    std::vector<std::filesystem::path> markers;
    for (std::filesystem::directory_iterator it(data_dir, ignored), end; !ignored && it != end; it.increment(ignored)) {
        if (it->path().filename().string().rfind(kExportMarkerPrefix, 0) == 0) markers.push_back(it->path());
    }
    for (const auto& marker : markers) {
        std::ifstream in(marker);
        std::string copy;
        std::getline(in, copy);
        const std::string name = std::filesystem::path(copy).filename().string();
        // Only a file named as an export's copy: a marker changed by hand removes nothing else.
        if (!copy.empty() && name.rfind('.', 0) == 0 && name.find(kExportCopyInfix) != std::string::npos) {
            for (const char* suffix : {"", "-journal"}) std::filesystem::remove(copy + suffix, ignored);
        }
        std::filesystem::remove(marker, ignored);
    }
}

storage::Connection open_database(const AppHandle& app, const storage::MigrationList& migrations) {
    std::filesystem::path dir;
    try {
        dir = app.app_local_data_dir();
    } catch (...) {
        std::throw_with_nested(DataDirError("Couldn't find app_local_data_dir"));
    }
    prepare_private_dir(dir);
    remove_interrupted_copies(dir);
    create_private_file(dir / kDatabaseFileName);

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
    create_query_indexes(conn);
    return conn;
}

void hand_over_database(AppState& state, storage::Connection connection) {
    auto db = state.db.lock();
    db->close();
    *db = std::move(connection);
}

}  // namespace orrely
