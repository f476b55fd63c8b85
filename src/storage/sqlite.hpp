#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors.hpp"

namespace orrely::storage {

// An error of the database layer. The text is SQLite's message (or the layer's own for column
// type and conversion failures); the codes are SQLite's primary and extended result codes.
class DatabaseError : public Error {
public:
    DatabaseError(std::string message, int code = SQLITE_ERROR, int extended_code = SQLITE_ERROR)
        : Error(std::move(message)), code_(code), extended_code_(extended_code) {}
    int code() const { return code_; }
    int extended_code() const { return extended_code_; }

private:
    int code_;
    int extended_code_;
};

// Flags of the application's connections: read-write, create, URI names, no per-connection mutex.
inline constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
inline constexpr int kBusyTimeoutMs = 5000;

class Connection;

// A prepared statement. Parameters are positional and 1-based; columns are 0-based.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, std::nullptr_t);
    template <typename T>
    Statement& bind(int index, const std::optional<T>& value) {
        if (value) return bind(index, *value);
        return bind(index, nullptr);
    }

    // Steps once: true when a row is ready, false when the statement is done. Errors throw.
    bool step();
    // Makes the statement ready to run again; never throws (a failed step has already thrown).
    void reset();
    // Steps until done, discarding rows.
    void run();

    int column_count() const;
    int column_type(int col) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    bool is_null(int col) const { return column_type(col) == SQLITE_NULL; }
    std::string column_name(int col) const;

    // Strict readers: a value of another storage class fails with
    // "Invalid column type <Type> at index: <i>, name: <name>".
    std::int64_t get_i64(int col) const;
    std::optional<std::int64_t> get_opt_i64(int col) const;
    double get_f64(int col) const;
    std::string get_text(int col) const;
    std::optional<std::string> get_opt_text(int col) const;
    bool get_bool(int col) const { return get_i64(col) != 0; }
    std::optional<bool> get_opt_bool(int col) const;

    sqlite3_stmt* raw() const { return stmt_; }

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    [[noreturn]] void fail_type(int col) const;
    void check_bind(int rc);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// One SQLite connection; closed when destroyed.
class Connection {
public:
    // Opens with the given flags, extended result codes on and the 5000 ms busy time-out.
    static Connection open(const std::string& path, int flags = kOpenFlags);
    static Connection open_in_memory();

    Connection() = default;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    bool is_open() const { return db_ != nullptr; }
    void close();

    Statement prepare(std::string_view sql);
    // Prepares and steps one statement once; a returned row is discarded.
    void execute(std::string_view sql);
    // Runs every statement of a batch in turn, each stepped to its end.
    void execute_batch(std::string_view sql);
    // First column of the first row as an integer.
    std::int64_t query_i64(std::string_view sql);
    std::optional<std::string> query_opt_text(std::string_view sql);

    // "PRAGMA name=value", a text value quoted with '' doubling.
    void pragma(std::string_view name, std::string_view text_value);
    void pragma(std::string_view name, std::int64_t number_value);

    std::int64_t last_insert_rowid() const;
    int changes() const;
    bool autocommit() const;
    std::string path() const;

    sqlite3* raw() const { return db_; }

    // Throws the connection's current error for result code rc.
    [[noreturn]] void fail(int rc) const;

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// BEGIN on construction; ROLLBACK on destruction unless committed.
class Transaction {
public:
    explicit Transaction(Connection& conn, std::string_view begin = "BEGIN DEFERRED");
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Connection& conn_;
    bool done_ = false;
};

// Copies the whole main database of `from` into `to` with the online backup interface.
void backup(Connection& from, Connection& to);

// Copies everything in the write-ahead log into the database file and empties the log
// ("PRAGMA wal_checkpoint(TRUNCATE)"), so that the file alone holds the data: a copy of it is a
// complete backup. Never throws: a checkpoint that fails (a full disk, another reader) leaves the
// log as it was, and the data in it is as safe as before. Answers whether the log was emptied.
bool checkpoint_truncate(Connection& conn) noexcept;

}  // namespace orrely::storage
