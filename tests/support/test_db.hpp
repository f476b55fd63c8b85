#pragma once
#include "storage/migrations.hpp"
#include "storage/sqlite.hpp"

namespace orrely::test {

// An in-memory database with the exact production schema and seed rows: the pragmas that matter in
// memory, every migration applied with foreign keys off, then enforcement on as for the live run.
inline storage::Connection fresh_test_database() {
    storage::Connection conn = storage::Connection::open_in_memory();
    conn.pragma("foreign_keys", "OFF");
    conn.pragma("temp_store", "MEMORY");
    storage::apply_migrations(storage::load_migrations(), conn);
    conn.pragma("foreign_keys", "ON");
    return conn;
}

}  // namespace orrely::test

namespace orrely {
using test::fresh_test_database;
}  // namespace orrely
