#include "storage/import_check.hpp"

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace orrely::storage {
namespace {

[[noreturn]] void refuse(const std::string& why) {
    throw DatabaseError(why);
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// What the application relies on in one table: its columns in stored order, with their declared
// types, NOT NULL and key; its foreign keys with their actions; its unique keys (the upserts and
// the uniqueness of names depend on them); and whether a CHECK constraint could refuse writes.
struct Table {
    std::vector<std::string> column_names;
    std::vector<std::string> columns;
    std::vector<std::string> foreign_keys;
    std::vector<std::string> unique_keys;
    bool has_check = false;
};

// Tables by name; the other schema objects by type -> names.
struct Shape {
    std::map<std::string, Table> tables;
    std::map<std::string, std::vector<std::string>> others;
};

std::string text_or_empty(const Statement& st, int col) {
    return st.is_null(col) ? std::string() : st.get_text(col);
}

Table table_of(Connection& db, const std::string& name, const std::string& sql) {
    Table t;
    auto columns = db.prepare(
        "SELECT name, upper(type), \"notnull\", pk, hidden FROM pragma_table_xinfo(?1) ORDER BY cid");
    columns.bind(1, name);
    while (columns.step()) {
        std::string column = columns.get_text(0);
        std::string type = text_or_empty(columns, 1);
        t.column_names.push_back(column);
        t.columns.push_back(
            column + (type.empty() ? "" : " " + type) + (columns.get_i64(2) ? " NOT NULL" : "") +
            (columns.get_i64(3) ? " PRIMARY KEY" : "") + (columns.get_i64(4) ? " HIDDEN" : ""));
    }
    auto keys = db.prepare(
        "SELECT \"from\", \"table\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(?1)");
    keys.bind(1, name);
    while (keys.step())
        t.foreign_keys.push_back(text_or_empty(keys, 0) + " REFERENCES " + text_or_empty(keys, 1) + "(" +
                                 text_or_empty(keys, 2) + ") ON UPDATE " + text_or_empty(keys, 3) +
                                 " ON DELETE " + text_or_empty(keys, 4));
    std::sort(t.foreign_keys.begin(), t.foreign_keys.end());
    auto indexes = db.prepare("SELECT name, partial FROM pragma_index_list(?1) WHERE \"unique\"");
    indexes.bind(1, name);
    auto parts = db.prepare("SELECT name, coll FROM pragma_index_xinfo(?1) WHERE key ORDER BY seqno");
    while (indexes.step()) {
        parts.reset();
        parts.bind(1, indexes.get_text(0));
        std::vector<std::string> part_names;
        while (parts.step()) {
            std::string part = parts.is_null(0) ? "<expression>" : parts.get_text(0);
            std::string coll = text_or_empty(parts, 1);
            part_names.push_back(coll == "BINARY" ? part : part + " COLLATE " + coll);
        }
        t.unique_keys.push_back("UNIQUE (" + joined(part_names) + ")" +
                                (indexes.get_i64(1) ? " WHERE ..." : ""));
    }
    std::sort(t.unique_keys.begin(), t.unique_keys.end());
    static const std::regex check(R"(\bCHECK\s*\()", std::regex::icase);
    t.has_check = std::regex_search(sql, check);
    return t;
}

Shape shape_of(Connection& db) {
    Shape shape;
    std::vector<std::pair<std::string, std::string>> tables;
    auto objects = db.prepare("SELECT type, name, sql FROM sqlite_schema ORDER BY type, name");
    while (objects.step()) {
        std::string type = objects.get_text(0), name = objects.get_text(1);
        if (type == "table") {
            tables.emplace_back(name, text_or_empty(objects, 2));
        } else {
            shape.others[type].push_back(name);
        }
    }
    for (const auto& [name, sql] : tables) shape.tables.emplace(name, table_of(db, name, sql));
    return shape;
}

// What the first `version` migrations build, on an empty database of their own.
Shape reference_shape(const MigrationList& migrations, std::int64_t version) {
    Connection ref = Connection::open_in_memory();
    ref.pragma("foreign_keys", "OFF");
    if (version > 0)
        apply_migrations(
            MigrationList(migrations.begin(), migrations.begin() + static_cast<std::ptrdiff_t>(version)),
            ref);
    return shape_of(ref);
}

bool internal(const std::string& name) {
    return name.rfind("sqlite_", 0) == 0;
}

void check_integrity(Connection& db) {
    std::vector<std::string> problems;
    try {
        auto check = db.prepare("PRAGMA integrity_check(5)");
        while (check.step()) {
            std::string line = check.get_text(0);
            if (line != "ok") problems.push_back(line);
        }
    } catch (const DatabaseError& e) {
        problems.push_back(e.what());
    }
    if (!problems.empty()) refuse("The chosen database is damaged: " + problems.front());
}

void check_shape(Connection& db, const MigrationList& migrations, std::int64_t version) {
    const Shape want = reference_shape(migrations, version);
    const Shape have = shape_of(db);
    const std::string at = " (schema version " + std::to_string(version) + ")";
    for (const auto& [name, table] : want.tables) {
        auto found = have.tables.find(name);
        if (found == have.tables.end()) refuse("The chosen database" + at + " has no table " + name);
        const Table& got = found->second;
        auto differs = [&](const char* what, const std::vector<std::string>& have_list,
                           const std::vector<std::string>& want_list) {
            if (have_list != want_list)
                refuse("The chosen database" + at + " has the table " + name + " with the " + what + " (" +
                       joined(have_list) + ") instead of (" + joined(want_list) + ")");
        };
        differs("columns", got.column_names, table.column_names);
        differs("column definitions", got.columns, table.columns);
        differs("foreign keys", got.foreign_keys, table.foreign_keys);
        differs("unique keys", got.unique_keys, table.unique_keys);
        if (got.has_check && !table.has_check)
            refuse("The chosen database" + at + " has a CHECK constraint on the table " + name +
                   ", which this application does not define");
    }
    for (const auto& [table, shape] : have.tables) {
        if (!internal(table) && !want.tables.contains(table))
            refuse("The chosen database" + at + " holds the table " + table +
                   ", which that schema does not have");
    }
    for (const char* type : {"trigger", "view"}) {
        auto found = have.others.find(type);
        if (found == have.others.end()) continue;
        auto defined = want.others.find(type);
        for (const auto& name : found->second) {
            bool ours =
                defined != want.others.end() &&
                std::find(defined->second.begin(), defined->second.end(), name) != defined->second.end();
            if (!ours)
                refuse(std::string("The chosen database holds an SQL ") + type +
                       " this application does not define: " + name);
        }
    }
}

}  // namespace

void check_importable(Connection& db, const MigrationList& migrations) {
    check_integrity(db);
    const std::int64_t version = db.query_i64("PRAGMA user_version");
    const std::int64_t current = static_cast<std::int64_t>(migrations.size());
    if (db.query_i64("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table'") == 0)
        refuse("The chosen file is an empty database: there is nothing to import");
    if (version > current)
        refuse("The chosen database has schema version " + std::to_string(version) +
               ", newer than this version of the application reads (" + std::to_string(current) + ")");
    if (version < 0)
        refuse("The chosen database has schema version " + std::to_string(version) +
               ", which no version of this application writes");
    check_shape(db, migrations, version);
}

void check_references(Connection& db) {
    {
        auto check = db.prepare("PRAGMA foreign_key_check");
        if (check.step()) {
            std::string table = check.get_text(0);
            std::string row = check.is_null(1) ? "a row" : "row " + std::to_string(check.get_i64(1));
            refuse("The chosen database has rows that refer to missing rows: " + row + " of " + table +
                   " refers to a missing row of " + check.get_text(2));
        }
    }
    // The tracker alone writes under the reserved categories 0 (Uncategorized) and 1 (Focus), as the
    // commands that link keywords enforce: a linked keyword would add every span it matches to them a
    // second time, as Focus time without a focused span.
    auto reserved = db.prepare(
        "SELECT category_id, keyword_id FROM category_keywords WHERE category_id IN (0, 1) "
        "ORDER BY category_id, keyword_id LIMIT 1");
    if (reserved.step())
        refuse("The chosen database links keyword " + std::to_string(reserved.get_i64(1)) + " to category " +
               std::to_string(reserved.get_i64(0)) +
               ", which is reserved for the tracker's own totals and cannot be linked to a keyword");
}

}  // namespace orrely::storage
