#pragma once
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

// Opens "<app_local_data_dir>/.sqlite3", creating the directory (and missing parents, private to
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
