#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "storage/embedded_dir.hpp"
#include "storage/sqlite.hpp"

namespace orrely::storage {

// One numbered schema step: its directory name (for example "1-init") and its scripts. Down scripts
// are carried when present but never run: a migration is never undone.
struct Migration {
    std::uint32_t id = 0;
    std::string name;
    std::string up;
    std::string down;
};

// In id order, ids 1..N without a gap; the entry for id n sits at index n - 1.
using MigrationList = std::vector<Migration>;

// A failure to load the migration tree or to bring a database to the latest version. For a script
// that fails, script() holds its whole text and sqlite_message() SQLite's error.
class MigrationError : public Error {
public:
    explicit MigrationError(std::string message, std::string script = {}, std::string sqlite_message = {})
        : Error(std::move(message)), script_(std::move(script)), sqlite_message_(std::move(sqlite_message)) {}
    const std::string& script() const { return script_; }
    const std::string& sqlite_message() const { return sqlite_message_; }

private:
    std::string script_;
    std::string sqlite_message_;
};

// The migrations embedded in the executable.
MigrationList load_migrations();

// Builds the list from a tree whose root holds one directory "<id>-<description>" per migration,
// each with "up.sql" (and optionally "down.sql"). Files at the root are ignored.
MigrationList load_migrations_from(const EmbeddedEntry& root);

// Brings the database from its user_version to the length of the list: every pending script runs,
// in id order, inside one "BEGIN DEFERRED" transaction that also sets user_version, so a failure
// leaves tables, rows and version as they were. A database newer than the list is refused with
// nothing written. Foreign-key enforcement should be off: the scripts rebuild referenced tables.
void apply_migrations(const MigrationList& migrations, Connection& conn);

// Throws the MigrationError apply_migrations gives for a schema version this application does not
// know (newer than `latest`, or negative).
void check_known_schema_version(std::int64_t version, std::int64_t latest);


}  // namespace orrely::storage
