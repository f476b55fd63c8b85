#pragma once
#include <filesystem>

#include "common/errors.hpp"
#include "state/app_handle.hpp"
#include "storage/migrations.hpp"
#include "storage/sqlite.hpp"

namespace orrely {

// The data directory could not be resolved. Thrown nested: the resolver's error is its cause
// (std::rethrow_if_nested).
class DataDirError : public Error {
public:
    using Error::Error;
};

// Name of the database file inside the application data directory.
inline constexpr const char* kDatabaseFileName = ".sqlite3";
// The scratch database of an import, beside the live one (with its journal files).
inline constexpr const char* kImportScratchFileName = ".sqlite3-import";
// An export writes to a copy beside the chosen file, named "." + the chosen name + this infix +
// six random characters, and renames it over the chosen file once complete. Until then a marker
// in the data directory, named by this prefix and the same six characters, holds the copy's path.
inline constexpr const char* kExportCopyInfix = ".export-";
inline constexpr const char* kExportMarkerPrefix = ".sqlite3-export-";

// Removes what an import or export that was killed left behind: the import's scratch database and
// the copies that export markers name (only files named as such copies are). Errors are ignored.
void remove_interrupted_copies(const std::filesystem::path& data_dir);

// Opens "<app_local_data_dir>/.sqlite3" (after remove_interrupted_copies), creating the directory (and missing parents, private to
// the user) and the file as needed; sets the connection's pragmas, brings the schema to the latest
// version and turns foreign-key enforcement on. Throws DataDirError, storage::DatabaseError or
// storage::MigrationError; on any failure after opening, the new connection is closed.
storage::Connection open_database(const AppHandle& app, const storage::MigrationList& migrations);

// Creates, where missing, the indexes that the interface's queries rely on for a year of history.
// Not part of the versioned schema; open_database calls it on every start, and an imported database
// gets them too.
void create_query_indexes(storage::Connection& conn);

// Puts the file connection into `state.db` in place of the start-up in-memory one, which is closed.
void hand_over_database(AppState& state, storage::Connection connection);

}  // namespace orrely
