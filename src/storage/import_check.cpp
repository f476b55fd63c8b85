#include "storage/import_check.hpp"

#include <algorithm>
#include <map>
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

// Table name -> column names in stored order; the other schema objects by type -> names.
struct Shape {
    std::map<std::string, std::vector<std::string>> tables;
    std::map<std::string, std::vector<std::string>> others;
};

Shape shape_of(Connection& db) {
    Shape shape;
    auto objects = db.prepare("SELECT type, name FROM sqlite_schema ORDER BY type, name");
    while (objects.step()) {
        std::string type = objects.get_text(0), name = objects.get_text(1);
        if (type == "table") {
            shape.tables[name];
        } else {
            shape.others[type].push_back(name);
        }
    }
    auto columns = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    for (auto& [table, names] : shape.tables) {
        columns.reset();
        columns.bind(1, table);
        while (columns.step()) names.push_back(columns.get_text(0));
    }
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
    for (const auto& [table, columns] : want.tables) {
        auto found = have.tables.find(table);
        if (found == have.tables.end()) refuse("The chosen database" + at + " has no table " + table);
        if (found->second != columns)
            refuse("The chosen database" + at + " has the table " + table + " with the columns (" +
                   joined(found->second) + ") instead of (" + joined(columns) + ")");
    }
    for (const auto& [table, columns] : have.tables) {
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
    auto check = db.prepare("PRAGMA foreign_key_check");
    if (!check.step()) return;
    std::string table = check.get_text(0);
    std::string row = check.is_null(1) ? "a row" : "row " + std::to_string(check.get_i64(1));
    refuse("The chosen database has rows that refer to missing rows: " + row + " of " + table +
           " refers to a missing row of " + check.get_text(2));
}

}  // namespace orrely::storage
