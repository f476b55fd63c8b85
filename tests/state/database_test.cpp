// Opening the application database file: directory, pragmas, migrations, failures.
#include "state/database.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "storage/migrations.hpp"

namespace fs = std::filesystem;
using orrely::AppHandle;
using orrely::AppState;
using orrely::DataDirError;
using orrely::hand_over_database;
using orrely::open_database;
using orrely::storage::Connection;
using orrely::storage::DatabaseError;
using orrely::storage::load_migrations;
using orrely::storage::MigrationError;
using orrely::storage::MigrationList;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class OpenDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orrely-db-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        tmp = tmpl;
        ::setenv("HOME", (tmp / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tmp / "home/xdg-data").c_str(), 1);
        old_umask = ::umask(022);
    }
    void TearDown() override {
        ::umask(old_umask);
        fs::permissions(tmp, fs::perms::owner_all, fs::perm_options::add);
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(tmp, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(tmp, ec);
    }
    AppHandle app_at(const fs::path& dir) {
        AppHandle app;
        app.set_data_dir_resolver([dir] { return dir; });
        return app;
    }
    static MigrationList first(std::size_t k) {
        auto all = load_migrations();
        return MigrationList(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k));
    }

    fs::path tmp;
    mode_t old_umask = 0;
};

TEST_F(OpenDatabase, FirstStartCreatesAPrivateDirectoryAndTheLatestSchema) {
    AppHandle app;  // the default resolver: $XDG_DATA_HOME/net.zennary.Orrely, parents missing
    const fs::path dir = tmp / "home/xdg-data/net.zennary.Orrely";
    Connection db = open_database(app, load_migrations());

    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
    EXPECT_TRUE(fs::is_regular_file(dir / ".sqlite3"));
    EXPECT_TRUE(fs::exists(dir / ".sqlite3-wal"));
    EXPECT_TRUE(fs::exists(dir / ".sqlite3-shm"));
    EXPECT_EQ(db.path(), (dir / ".sqlite3").string());

    EXPECT_EQ(db.query_i64("PRAGMA user_version"), 21);
    EXPECT_EQ(db.query_opt_text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.query_i64("PRAGMA auto_vacuum"), 0);
    EXPECT_EQ(db.query_i64("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(db.query_i64("PRAGMA synchronous"), 1);
    EXPECT_EQ(db.query_i64("PRAGMA temp_store"), 2);
    EXPECT_EQ(db.query_i64("PRAGMA mmap_size"), 50000000);
    EXPECT_EQ(db.query_i64("SELECT count(*) FROM keywords"), 298);
    EXPECT_TRUE(db.autocommit());
}

TEST_F(OpenDatabase, SecondStartRunsNothingAndTruncatesTheLog) {
    const fs::path dir = tmp / "data";
    { open_database(app_at(dir), load_migrations()); }
    {
        // Leave something in the log, as a run that was killed would.
        Connection other = Connection::open((dir / ".sqlite3").string());
        other.pragma("journal_mode", "WAL");
        other.execute("INSERT INTO panics (text, version) VALUES ('t', 'v')");
        Connection db = open_database(app_at(dir), load_migrations());
        EXPECT_EQ(fs::file_size(dir / ".sqlite3-wal"), 0u);
        EXPECT_EQ(sqlite3_total_changes(db.raw()), 0);
        EXPECT_EQ(db.query_i64("SELECT count(*) FROM panics"), 1);
    }
}

TEST_F(OpenDatabase, QueryIndexesLieOutsideTheVersionedSchema) {
    const fs::path dir = tmp / "data";
    auto explicit_indexes = [](Connection& db) {
        std::set<std::string> names;
        auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
        while (st.step()) names.insert(st.get_text(0));
        return names;
    };
    const std::set<std::string> expected = {"triggers_by_date_from", "triggers_reversed",
                                            "trigger_keywords_by_trigger", "category_keywords_by_keyword",
                                            "daily_keyword_reports_by_keyword_day"};
    {
        Connection db = open_database(app_at(dir), load_migrations());
        EXPECT_EQ(explicit_indexes(db), expected);
        EXPECT_EQ(db.query_i64("SELECT count(*) FROM sqlite_master WHERE name LIKE 'sqlite_autoindex_%'"), 7);
        EXPECT_EQ(db.query_i64("PRAGMA user_version"), 21);
    }
    {
        // A reader that knows only the versioned schema has nothing to migrate and reads the rows.
        Connection reader = Connection::open((dir / ".sqlite3").string());
        orrely::storage::apply_migrations(load_migrations(), reader);
        EXPECT_EQ(sqlite3_total_changes(reader.raw()), 0);
        EXPECT_EQ(reader.query_i64("SELECT count(*) FROM keywords"), 298);
        EXPECT_EQ(reader.query_opt_text("PRAGMA integrity_check"), "ok");
    }
    Connection again = open_database(app_at(dir), load_migrations());
    EXPECT_EQ(explicit_indexes(again), expected);
}

TEST_F(OpenDatabase, OlderFileIsUpgradedInPlace) {
    const fs::path dir = tmp / "data";
    fs::create_directories(dir);
    {
        Connection old = Connection::open((dir / ".sqlite3").string());
        old.pragma("foreign_keys", "OFF");
        orrely::storage::apply_migrations(first(19), old);
        old.execute("UPDATE categories SET name = 'Renamed' WHERE id = 1");
    }
    Connection db = open_database(app_at(dir), load_migrations());
    EXPECT_EQ(db.query_i64("PRAGMA user_version"), 21);
    EXPECT_EQ(db.query_opt_text("SELECT name FROM categories WHERE id = 1"), "Focus");
    EXPECT_EQ(db.query_i64("SELECT count(*) FROM keywords WHERE keyword = 'Code'"), 0);
}

TEST_F(OpenDatabase, NewerFileIsRefusedAndKeepsItsContents) {
    const fs::path dir = tmp / "data";
    fs::create_directories(dir);
    {
        Connection newer = Connection::open((dir / ".sqlite3").string());
        newer.execute("CREATE TABLE future (x)");
        newer.execute("INSERT INTO future VALUES (42)");
        newer.pragma("user_version", std::int64_t{22});
    }
    EXPECT_THROW(open_database(app_at(dir), load_migrations()), MigrationError);
    Connection check = Connection::open((dir / ".sqlite3").string());
    EXPECT_EQ(check.query_i64("PRAGMA user_version"), 22);
    EXPECT_EQ(check.query_i64("SELECT x FROM future"), 42);
    EXPECT_EQ(check.query_i64("SELECT count(*) FROM sqlite_master"), 1);
}

TEST_F(OpenDatabase, NewerFileIsRefusedBeforeAnythingWritesToIt) {
    const fs::path dir = tmp / "data";
    fs::create_directories(dir);
    {
        Connection newer = Connection::open((dir / ".sqlite3").string());
        newer.pragma("journal_mode", "DELETE");
        newer.execute("CREATE TABLE future (x)");
        newer.pragma("user_version", std::int64_t{22});
    }
    const std::string before = read_file(dir / ".sqlite3");
    try {
        open_database(app_at(dir), load_migrations());
        FAIL() << "opened a newer file";
    } catch (const MigrationError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The database is at schema version 22, which this version of the application does not know "
                  "(latest: 21)");
    }
    // Byte for byte: not switched to WAL, no log beside it.
    EXPECT_EQ(read_file(dir / ".sqlite3"), before);
    EXPECT_FALSE(fs::exists(dir / ".sqlite3-wal"));
    EXPECT_EQ(Connection::open((dir / ".sqlite3").string()).query_opt_text("PRAGMA journal_mode"), "delete");
}

TEST_F(OpenDatabase, FileThatIsNotADatabaseFailsUntouched) {
    const fs::path dir = tmp / "data";
    fs::create_directories(dir);
    const std::string junk(8192, 'x');
    std::ofstream(dir / ".sqlite3", std::ios::binary) << junk;
    try {
        open_database(app_at(dir), load_migrations());
        FAIL() << "opened a file that is not a database";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "file is not a database");
        EXPECT_EQ(e.code(), SQLITE_NOTADB);
    }
    EXPECT_EQ(read_file(dir / ".sqlite3"), junk);
}

TEST_F(OpenDatabase, DirectoryThatCannotBeCreatedFailsOnOpen) {
    std::ofstream(tmp / "a-file") << "x";
    EXPECT_THROW(open_database(app_at(tmp / "a-file/data"), load_migrations()), DatabaseError);
}

TEST_F(OpenDatabase, ReadOnlyDirectoryFails) {
    const fs::path dir = tmp / "data";
    fs::create_directories(dir);
    fs::permissions(tmp, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    AppHandle app = app_at(dir);
    // Root writes into read-only directories, so the attempt runs as an unprivileged user.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
            try {
                open_database(app, load_migrations());
            } catch (const DatabaseError&) {
                std::_Exit(0);
            }
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(dir / ".sqlite3"));
}

TEST_F(OpenDatabase, DatabaseFilesAreReadableByTheUserAlone) {
    const fs::path dir = tmp / "home/xdg-data/net.zennary.Orrely";
    Connection db = open_database(app_at(dir), load_migrations());
    for (const char* name : {".sqlite3", ".sqlite3-wal", ".sqlite3-shm"})
        EXPECT_EQ(mode_of(dir / name), 0600u) << name;
}

TEST_F(OpenDatabase, AWiderDirectoryOfAnEarlierVersionIsNarrowed) {
    const fs::path dir = tmp / "home/xdg-data/net.zennary.Orrely";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    {
        Connection db = open_database(app_at(dir), load_migrations());
    }
    for (const char* name : {".sqlite3", ".settings"}) {
        std::ofstream touch(dir / name, std::ios::app);
        fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
    }
    fs::permissions(dir, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    Connection db = open_database(app_at(dir), load_migrations());
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / ".sqlite3"), 0600u);
    EXPECT_EQ(mode_of(dir / ".settings"), 0600u);
}

TEST_F(OpenDatabase, UnresolvableDirectoryKeepsTheCause) {
    AppHandle app;
    app.set_data_dir_resolver([]() -> fs::path { throw orrely::IoError("no home directory"); });
    try {
        open_database(app, load_migrations());
        FAIL() << "resolved a directory";
    } catch (const DataDirError& e) {
        EXPECT_EQ(std::string(e.what()), "Couldn't find app_local_data_dir");
        try {
            std::rethrow_if_nested(e);
            FAIL() << "no cause kept";
        } catch (const orrely::IoError& cause) {
            EXPECT_EQ(std::string(cause.what()), "no home directory");
        }
    }
}

TEST_F(OpenDatabase, UnsetHomeIsAnUnresolvableDirectory) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_THROW(open_database(AppHandle(), load_migrations()), DataDirError);
}

TEST_F(OpenDatabase, HandOverReplacesTheInMemoryConnection) {
    const fs::path dir = tmp / "data";
    AppState state;
    EXPECT_EQ(state.db.lock()->path(), "");
    hand_over_database(state, open_database(app_at(dir), load_migrations()));
    auto db = state.db.lock();
    EXPECT_EQ(db->path(), (dir / ".sqlite3").string());
    EXPECT_EQ(db->query_i64("SELECT count(*) FROM categories"), 23);
}

}  // namespace
