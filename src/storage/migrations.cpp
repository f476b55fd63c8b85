#include "storage/migrations.hpp"

#include "common/utf8.hpp"

#include <charconv>
#include <optional>

namespace orrely::storage {
namespace {

std::string last_component(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const EmbeddedEntry* find_file(const EmbeddedEntry& dir, std::string_view file_name) {
    for (const auto& child : dir.children) {
        if (!child.is_dir && last_component(child.path) == file_name) return &child;
    }
    return nullptr;
}

// Reads the text before the first hyphen as an unsigned decimal number: digits only, one leading
// "+" allowed, no overflow. Answers the parser's reason on failure.
std::optional<std::string> parse_id(std::string_view text, std::uint32_t& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return "cannot parse integer from empty string";
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return "invalid digit found in string";
    }
    for (char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > UINT32_MAX) return "number too large to fit in target type";
    }
    out = static_cast<std::uint32_t>(value);
    return std::nullopt;
}

Migration load_one(const EmbeddedEntry& dir) {
    Migration m;
    m.name = last_component(dir.path);
    if (m.name.empty() || m.name == "." || m.name == ".." || !is_valid_utf8(m.name))
        throw MigrationError("Could not extract file name from \"" + dir.path + "\"");

    const EmbeddedEntry* up = find_file(dir, "up.sql");
    if (!up) throw MigrationError("Missing upward migration file for migration " + m.name);
    if (!is_valid_utf8(up->bytes)) throw MigrationError("Could not load contents from " + m.name + "/up.sql");
    m.up = up->bytes;

    if (const EmbeddedEntry* down = find_file(dir, "down.sql")) {
        if (!is_valid_utf8(down->bytes))
            throw MigrationError("Could not load contents from " + m.name + "/down.sql");
        m.down = down->bytes;
    }

    auto hyphen = m.name.find('-');
    if (hyphen == std::string::npos)
        throw MigrationError("Could not extract migration id from file name " + m.name);
    if (auto reason = parse_id(std::string_view(m.name).substr(0, hyphen), m.id))
        throw MigrationError("Could not parse migration id from file name " + m.name + ": " + *reason);
    if (m.id == 0) throw MigrationError(m.name + " has an incorrect migration id: migration id cannot be 0");
    return m;
}

}  // namespace


MigrationList load_migrations() {
    return load_migrations_from(embedded_migrations());
}

MigrationList load_migrations_from(const EmbeddedEntry& root) {
    std::size_t slots = 0;
    for (const auto& child : root.children) slots += child.is_dir ? 1 : 0;

    std::vector<std::optional<Migration>> list(slots);
    bool any = false;
    for (const auto& child : root.children) {
        if (!child.is_dir) continue;  // stray files at the root are not migrations
        Migration m = load_one(child);
        if (m.id > slots) throw MigrationError("Migration ids must be consecutive numbers");
        auto& slot = list[m.id - 1];
        if (slot)
            throw MigrationError("Multiple migrations detected for migration id: " + std::to_string(m.id));
        slot = std::move(m);
        any = true;
    }
    if (!any) throw MigrationError("Directory does not contain any migration files");

    MigrationList out;
    out.reserve(slots);
    for (auto& slot : list) {
        if (!slot) throw MigrationError("Migration ids must be consecutive numbers");
        out.push_back(std::move(*slot));
    }
    return out;
}

void check_known_schema_version(std::int64_t version, std::int64_t latest) {
    if (version > latest || version < 0)
        throw MigrationError(
            "The database is at schema version " + std::to_string(version) +
            ", which this version of the application does not know (latest: " + std::to_string(latest) + ")");
}

void apply_migrations(const MigrationList& migrations, Connection& conn) {
    if (migrations.empty()) throw MigrationError("No migrations defined");
    const auto latest = static_cast<std::int64_t>(migrations.size());

    std::int64_t version = 0;
    try {
        version = conn.query_i64("PRAGMA user_version");
    } catch (const DatabaseError& e) {
        throw MigrationError(std::string("Could not read the schema version: ") + e.what(), {}, e.what());
    }
    if (version == latest) return;
    check_known_schema_version(version, latest);

    // The transaction rolls back on every way out except a successful COMMIT.
    std::optional<Transaction> tx;
    try {
        tx.emplace(conn, "BEGIN DEFERRED");
    } catch (const DatabaseError& e) {
        throw MigrationError(std::string("Could not start the migration transaction: ") + e.what(), {},
                             e.what());
    }
    for (const auto& m : migrations) {
        if (m.id <= version) continue;
        try {
            conn.execute_batch(m.up);
        } catch (const DatabaseError& e) {
            throw MigrationError("Migration " + m.name + " failed: " + e.what() + "\nScript:\n" + m.up, m.up,
                                 e.what());
        }
    }
    try {
        conn.pragma("user_version", latest);
        tx->commit();
    } catch (const DatabaseError& e) {
        throw MigrationError(std::string("Could not commit the migrations: ") + e.what(), {}, e.what());
    }
}

}  // namespace orrely::storage
