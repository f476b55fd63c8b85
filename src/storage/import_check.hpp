#pragma once
#include "storage/migrations.hpp"
#include "storage/sqlite.hpp"

// Checks of a database file that is about to replace the live data. Each refusal is a
// DatabaseError whose text names what is wrong with the file.
namespace orrely::storage {

// Before migrating: the file is undamaged (SQLite's integrity check), holds at least one table,
// has a schema version from 0 to the length of `migrations`, and its schema is what that many
// migrations build: the same tables with the same columns in the same order (declared types,
// NOT NULL, keys), the same foreign keys and unique keys, no CHECK constraint, and no table,
// view or SQL trigger they do not define. Indexes of its own that are not unique and SQLite's
// internal tables are allowed: they neither change nor refuse a row.
void check_importable(Connection& db, const MigrationList& migrations);

// After migrating: every foreign key finds its parent row, and no keyword is linked to the reserved
// categories 0 (Uncategorized) or 1 (Focus), which the commands refuse too. Spans that end before
// they start and ids of 0 or below are accepted: every total counts the former as 0 seconds and
// the latter like any other id.
void check_references(Connection& db);

}  // namespace orrely::storage
