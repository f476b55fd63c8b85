#include "storage/sqlite.hpp"

#include <utility>

namespace orrely::storage {
namespace {

const char* type_name(int type) {
    switch (type) {
        case SQLITE_NULL: return "Null";
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        default: return "Blob";
    }
}

[[noreturn]] void throw_for(sqlite3* db, int rc) {
    int ext = db ? sqlite3_extended_errcode(db) : rc;
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw DatabaseError(msg ? msg : sqlite3_errstr(rc), rc & 0xff, ext);
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::check_bind(int rc) {
    if (rc != SQLITE_OK) throw_for(db_, rc);
}

Statement& Statement::bind(int index, std::int64_t value) {
    check_bind(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}
Statement& Statement::bind(int index, double value) {
    check_bind(sqlite3_bind_double(stmt_, index, value));
    return *this;
}
Statement& Statement::bind(int index, std::string_view value) {
    check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}
Statement& Statement::bind(int index, std::nullptr_t) {
    check_bind(sqlite3_bind_null(stmt_, index));
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_for(db_, rc);
}

void Statement::reset() {
    // sqlite3_reset repeats the error of a failed step, which step() has already reported.
    sqlite3_reset(stmt_);
}

void Statement::run() {
    while (step()) {
    }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
std::string Statement::column_name(int col) const {
    const char* n = sqlite3_column_name(stmt_, col);
    return n ? n : "";
}

void Statement::fail_type(int col) const {
    throw DatabaseError(std::string("Invalid column type ") + type_name(column_type(col)) +
                        " at index: " + std::to_string(col) + ", name: " + column_name(col));
}

std::int64_t Statement::get_i64(int col) const {
    if (column_type(col) != SQLITE_INTEGER) fail_type(col);
    return sqlite3_column_int64(stmt_, col);
}
std::optional<std::int64_t> Statement::get_opt_i64(int col) const {
    if (column_type(col) == SQLITE_NULL) return std::nullopt;
    return get_i64(col);
}
std::optional<bool> Statement::get_opt_bool(int col) const {
    auto v = get_opt_i64(col);
    if (!v) return std::nullopt;
    return *v != 0;
}
double Statement::get_f64(int col) const {
    int t = column_type(col);
    if (t == SQLITE_FLOAT) return sqlite3_column_double(stmt_, col);
    if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
    fail_type(col);
}
std::string Statement::get_text(int col) const {
    if (column_type(col) != SQLITE_TEXT) fail_type(col);
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return std::string(p ? p : "", static_cast<size_t>(n));
}
std::optional<std::string> Statement::get_opt_text(int col) const {
    if (column_type(col) == SQLITE_NULL) return std::nullopt;
    return get_text(col);
}

// ---- Connection ----

Connection Connection::open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        int ext = db ? sqlite3_extended_errcode(db) : rc;
        if (db) sqlite3_close_v2(db);
        throw DatabaseError(msg, rc & 0xff, ext);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return Connection(db);
}

Connection Connection::open_in_memory() { return open(":memory:"); }

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void Connection::fail(int rc) const { throw_for(db_, rc); }

Statement Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) throw_for(db_, rc);
    if (!stmt) throw DatabaseError("Query is empty or contains only comments", SQLITE_MISUSE, SQLITE_MISUSE);
    return Statement(db_, stmt);
}

void Connection::execute(std::string_view sql) {
    Statement st = prepare(sql);
    st.step();
}

void Connection::execute_batch(std::string_view sql) {
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    while (p < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &tail);
        if (rc != SQLITE_OK) throw_for(db_, rc);
        if (!stmt) break;  // only white space or comments left
        Statement st(db_, stmt);
        st.run();
        p = tail;
    }
}

std::int64_t Connection::query_i64(std::string_view sql) {
    Statement st = prepare(sql);
    if (!st.step()) throw DatabaseError("Query returned no rows", SQLITE_DONE, SQLITE_DONE);
    return st.get_i64(0);
}

std::optional<std::string> Connection::query_opt_text(std::string_view sql) {
    Statement st = prepare(sql);
    if (!st.step()) return std::nullopt;
    return st.get_opt_text(0);
}

void Connection::pragma(std::string_view name, std::string_view text_value) {
    std::string sql = "PRAGMA ";
    sql += name;
    sql += "='";
    for (char c : text_value) {
        if (c == '\'') sql += '\'';
        sql += c;
    }
    sql += "'";
    execute(sql);
}

void Connection::pragma(std::string_view name, std::int64_t number_value) {
    std::string sql = "PRAGMA ";
    sql += name;
    sql += '=';
    sql += std::to_string(number_value);
    execute(sql);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
std::string Connection::path() const {
    const char* f = sqlite3_db_filename(db_, "main");
    return f ? f : "";
}

// ---- Transaction ----

Transaction::Transaction(Connection& conn, std::string_view begin) : conn_(conn) { conn_.execute(begin); }

Transaction::~Transaction() {
    if (!done_) {
        try {
            conn_.execute("ROLLBACK");
        } catch (...) {
            // A failed rollback leaves SQLite to roll back on its own; nothing more to do here.
        }
    }
}

void Transaction::commit() {
    conn_.execute("COMMIT");
    done_ = true;
}

// ---- Backup ----

void backup(Connection& from, Connection& to) {
    sqlite3_backup* b = sqlite3_backup_init(to.raw(), "main", from.raw(), "main");
    if (!b) to.fail(sqlite3_errcode(to.raw()));
    int rc;
    do {
        rc = sqlite3_backup_step(b, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(5);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    int fin = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) to.fail(rc);
    if (fin != SQLITE_OK) to.fail(fin);
}

bool checkpoint_truncate(Connection& conn) noexcept {
    if (!conn.is_open()) return false;
    int in_log = 0, copied = 0;
    const int rc = sqlite3_wal_checkpoint_v2(conn.raw(), "main", SQLITE_CHECKPOINT_TRUNCATE, &in_log, &copied);
    return rc == SQLITE_OK;
}

}  // namespace orrely::storage
