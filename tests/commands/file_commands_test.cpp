#include <sys/stat.h>

#include <deque>
#include <mutex>

#include <csignal>
#include <cstdlib>

#include "command_fixture.hpp"
#include "commands/file_commands.hpp"
#include "commands/write_commands.hpp"
#include "state/database.hpp"
#include "storage/migrations.hpp"
#include "support/faulty_vfs.hpp"
#include "tracker/consistency.hpp"
#include "tracker/executor.hpp"
#include "tracker/generate_matcher.hpp"
#include "tracker/idle_seconds.hpp"
#include "tracker/tracker_fixtures.hpp"

namespace orrely::test {
namespace {

// Every file connection of these tests goes through the faulty VFS, which passes calls on until a
// test arms a fault.
const FaultyVfs& kFaultyVfs = FaultyVfs::instance();

// Answers each dialog with the next scripted choice (nothing = cancelled) and counts the dialogs.
class ScriptedDialogs : public commands::FileDialogs {
  public:
    void push(std::optional<std::filesystem::path> choice) {
        std::lock_guard lock(mutex_);
        choices_.push_back(std::move(choice));
    }
    std::optional<std::filesystem::path> open_file() override { return next(); }
    std::optional<std::filesystem::path> save_file() override { return next(); }
    int shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

  private:
    std::optional<std::filesystem::path> next() {
        std::lock_guard lock(mutex_);
        ++shown_;
        if (choices_.empty()) return std::nullopt;
        auto c = choices_.front();
        choices_.pop_front();
        return c;
    }
    mutable std::mutex mutex_;
    std::deque<std::optional<std::filesystem::path>> choices_;
    int shown_ = 0;
};

class FileCommandsTest : public CommandTest {
  protected:
    FileCommandsTest() : dialogs_(std::make_shared<ScriptedDialogs>()) {
        app_.manage<commands::FileDialogs>(dialogs_);
    }
    std::filesystem::path file(const std::string& name) { return files_.path() / name; }
    std::shared_ptr<ScriptedDialogs> dialogs_;
    TempDir files_;
};

TEST_F(FileCommandsTest, CancelledDialogsAnswerNull) {
    for (const char* command : {"export_database", "import_database"}) {
        dialogs_->push(std::nullopt);
        EXPECT_EQ(ok(command), Json(nullptr)) << command;
    }
}

TEST_F(FileCommandsTest, ExportThenImportRestoresTheData) {
    clear_vocabulary();
    std::int64_t work = add_category("Work");
    std::int64_t k = add_keyword("budget", true);
    link(work, k);
    add_trigger(utc("2026-12-14T08:00:00Z"), utc("2026-12-14T08:01:00Z"), "Budget.ods");
    auto path = file("backup.sqlite3");
    dialogs_->push(path);
    EXPECT_EQ(ok("export_database"), Json(path.string()));

    exec("DELETE FROM triggers; DELETE FROM category_keywords; DELETE FROM keywords;");
    dialogs_->push(path);
    EXPECT_EQ(ok("import_database"), Json(path.string()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM triggers WHERE title = 'Budget.ods'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM category_keywords"), 1);
    // The matchers now know the imported keywords, and foreign keys are enforced again.
    EXPECT_EQ(state_->keyword_index.read()->count("budget"), 1u);
    EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
}

TEST_F(FileCommandsTest, APathWithANulByteNamesNoOtherFile) {
    std::string raw = (files_.path() / "evil").string();
    raw += std::string("\0", 1) + "tail";
    dialogs_->push(std::filesystem::path(raw));
    EXPECT_EQ(err("export_database").rfind("nul byte found in provided data at position: ", 0), 0u);
    exec("INSERT INTO panics(text, version) VALUES ('p', '0.17.26')");
    dialogs_->push(std::filesystem::path(raw));
    EXPECT_EQ(err("export_panics"), "file name contained an unexpected NUL byte");
    EXPECT_FALSE(std::filesystem::exists(files_.path() / "evil"));
}

TEST_F(FileCommandsTest, ExportReplacesAnExistingDatabaseFile) {
    auto path = file("old.sqlite3");
    {
        auto other = storage::Connection::open(path.string());
        other.execute("CREATE TABLE unrelated(x)");
    }
    dialogs_->push(path);
    ok("export_database");
    auto copy = storage::Connection::open(path.string());
    EXPECT_EQ(copy.query_i64("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'unrelated'"), 0);
    EXPECT_GT(copy.query_i64("SELECT COUNT(*) FROM keywords"), 0);
}

TEST_F(FileCommandsTest, ImportRefusesTextNewerAndEmptyFilesWithNothingLost) {
    std::int64_t before = count("SELECT COUNT(*) FROM keywords");
    auto text = file("notes.txt");
    write_file(text, std::string(8192, 'x'));
    auto newer = file("newer.sqlite3");
    {
        auto conn = storage::Connection::open(newer.string());
        conn.execute("CREATE TABLE t(x)");
        conn.pragma("user_version", static_cast<std::int64_t>(storage::load_migrations().size() + 1));
    }
    auto empty = file("empty.sqlite3");
    write_file(empty, "");

    struct Case {
        std::filesystem::path path;
        std::string starts;
    };
    for (const Case& c :
         {Case{text, "file is not a database"}, Case{newer, "The chosen database has schema version 22"},
          Case{empty, "The chosen file is an empty database"},
          Case{file("missing.sqlite3"), "unable to open database file"}}) {
        dialogs_->push(c.path);
        std::string e = err("import_database");
        EXPECT_EQ(e.rfind(c.starts, 0), 0u) << e;
        EXPECT_EQ(count("SELECT COUNT(*) FROM keywords"), before);
    }
    EXPECT_FALSE(std::filesystem::exists(file("missing.sqlite3")));
}

TEST_F(FileCommandsTest, ImportOfAnOlderSchemaIsMigrated) {
    auto old = file("v20.sqlite3");
    {
        auto conn = storage::Connection::open(old.string());
        conn.pragma("foreign_keys", "OFF");
        auto migrations = storage::load_migrations();
        migrations.pop_back();
        storage::apply_migrations(migrations, conn);
    }
    dialogs_->push(old);
    ok("import_database");
    EXPECT_EQ(count("PRAGMA user_version"), static_cast<std::int64_t>(storage::load_migrations().size()));
    // The file had only the versioned schema's indexes; the live database gets the query indexes back.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'triggers_by_date_from'"),
              1);
}

// Imports against a live database file in write-ahead-log mode, opened as at start-up, so that
// "untouched" can be checked byte for byte.
class LiveFileImportTest : public FileCommandsTest {
  protected:
    LiveFileImportTest() {
        hand_over_database(*state_, open_database(app_, storage::load_migrations()));
        exec("INSERT INTO triggers(title, executable_name, date_from, date_to) VALUES "
             "('live history', 'Editor', '2026-12-14 08:00:00+00:00', '2026-12-14 08:05:00+00:00')");
    }
    std::filesystem::path live() { return data_dir_.path() / kDatabaseFileName; }
    std::string live_bytes() { return read_file(live()) + "|wal|" + read_file(live().string() + "-wal"); }

    // A database file that has had the first `version` migrations, then `sql`.
    std::filesystem::path database_file(const std::string& name, std::size_t version, const std::string& sql = "",
                                        std::int64_t page_size = 0) {
        auto path = file(name);
        auto conn = storage::Connection::open(path.string());
        if (page_size) conn.pragma("page_size", page_size);
        conn.pragma("foreign_keys", "OFF");
        auto migrations = storage::load_migrations();
        migrations.resize(version);
        if (version > 0) storage::apply_migrations(migrations, conn);
        if (!sql.empty()) conn.execute_batch(sql);
        return path;
    }
    // Every file in the data directory apart from the live database and its WAL companions.
    std::vector<std::string> strays() {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(data_dir_.path())) {
            std::string name = entry.path().filename().string();
            if (name != ".sqlite3" && name != ".sqlite3-wal" && name != ".sqlite3-shm") out.push_back(name);
        }
        return out;
    }
};

TEST_F(LiveFileImportTest, HostileFilesLeaveTheLiveDatabaseByteIdentical) {
    struct Case {
        std::string name;
        std::size_t version;
        std::string sql;
        std::string error;  // a part of the answer's text
    };
    const std::vector<Case> cases = {
        {"another program's database", 0, "CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT);"
                                          "INSERT INTO moz_places(url) VALUES ('https://example.org')",
         "(schema version 0) holds the table moz_places, which that schema does not have"},
        {"version 0 with one of our tables", 0, "CREATE TABLE categories(id INTEGER PRIMARY KEY, name TEXT)",
         "(schema version 0) holds the table categories"},
        {"version 5 missing a table", 5, "DROP TABLE focused_triggers",
         "(schema version 5) has no table focused_triggers"},
        {"version 21 missing a table", 21, "DROP TABLE panics", "(schema version 21) has no table panics"},
        {"version 21 missing a column", 21, "ALTER TABLE keywords DROP COLUMN submitted",
         "has the table keywords with the columns (id, keyword, check_in_title, check_in_url, "
         "check_in_executable_name, is_disabled, is_productive) instead of"},
        {"a column declared otherwise", 21,
         "DROP TABLE panics; CREATE TABLE panics (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT, "
         "version TEXT NOT NULL, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP)",
         "has the table panics with the column definitions (id INTEGER PRIMARY KEY, text TEXT, "},
        {"a CHECK constraint", 21,
         "DROP TABLE panics; CREATE TABLE panics (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL "
         "CHECK (length(text) < 0), version TEXT NOT NULL, timestamp DATETIME DEFAULT CURRENT_TIMESTAMP)",
         "has a CHECK constraint on the table panics"},
        {"a unique key of its own", 21, "CREATE UNIQUE INDEX one_span_per_title ON triggers(title)",
         "has the table triggers with the unique keys (UNIQUE (title)) instead of ()"},
        {"links that do not cascade", 21,
         "DROP TABLE trigger_keywords; CREATE TABLE trigger_keywords (keyword_id INTEGER, trigger_id INTEGER, "
         "PRIMARY KEY (keyword_id, trigger_id), FOREIGN KEY (keyword_id) REFERENCES keywords (id), "
         "FOREIGN KEY (trigger_id) REFERENCES triggers (id))",
         "has the table trigger_keywords with the foreign keys (keyword_id REFERENCES keywords(id) ON UPDATE NO "
         "ACTION ON DELETE NO ACTION"},
        {"version -1", 21, "PRAGMA user_version = -1", "has schema version -1, which no version"},
        {"an SQL trigger of its own", 21,
         "CREATE TRIGGER wipe AFTER INSERT ON triggers BEGIN DELETE FROM categories; END",
         "holds an SQL trigger this application does not define: wipe"},
        {"a view of its own", 21, "CREATE VIEW everything AS SELECT * FROM triggers",
         "holds an SQL view this application does not define: everything"},
        {"a migration that fails", 9, "INSERT INTO categories(name) VALUES ('Twice'), ('Twice')",
         "cannot be brought to the current schema: UNIQUE constraint failed: categories_temp.name"},
        // Such a link would add every span of the keyword to the reserved totals a second time.
        {"a keyword linked to Uncategorized", 21,
         "INSERT INTO category_keywords(category_id, keyword_id) SELECT 0, MIN(id) FROM keywords",
         "to category 0, which is reserved for the tracker's own totals"},
        {"a keyword linked to Focus", 21,
         "INSERT INTO category_keywords(category_id, keyword_id) SELECT 1, MAX(id) FROM keywords",
         "to category 1, which is reserved for the tracker's own totals"},
        {"rows that refer to missing rows", 21,
         "INSERT INTO trigger_keywords(keyword_id, trigger_id) VALUES (424242, 434343)",
         "has rows that refer to missing rows: row 1 of trigger_keywords refers to a missing row of"},
    };
    const std::string before = live_bytes();
    for (const Case& c : cases) {
        dialogs_->push(database_file(c.name + ".sqlite3", c.version, c.sql));
        std::string e = err("import_database");
        EXPECT_NE(e.find(c.error), std::string::npos) << c.name << ": " << e;
        EXPECT_EQ(live_bytes(), before) << c.name;
        EXPECT_EQ(strays(), std::vector<std::string>{}) << c.name;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM triggers WHERE title = 'live history'"), 1);
    EXPECT_EQ(count("PRAGMA user_version"), 21);
}

// A file may hold spans that end before they start (a clock set back) and ids of 0 or below: it
// imports, and a re-match counts the former as 0 seconds and the latter like any other span.
TEST_F(LiveFileImportTest, ReversedSpansAndIdsBelowOneImportAndCountAsTheTrackerCounts) {
    dialogs_->push(database_file(
        "odd rows.sqlite3", 21,
        "DELETE FROM category_keywords; DELETE FROM keywords;"
        "INSERT INTO categories(id, name) VALUES (600, 'Quills');"
        "INSERT INTO keywords(id, keyword) VALUES (500, 'quill');"
        "INSERT INTO category_keywords VALUES (600, 500);"
        "INSERT INTO triggers(id, title, executable_name, date_from, date_to) VALUES "
        "(-7, 'quill draft', 'Editor', '2026-06-10 10:00:00+00:00', '2026-06-10 10:00:30+00:00'),"
        "(0, 'quill notes', 'Editor', '2026-06-10 10:10:00+00:00', '2026-06-10 10:10:20+00:00'),"
        "(3, 'quill back', 'Editor', '2026-06-10 12:50:00+00:00', '2026-06-10 12:00:00+00:00'),"
        "(-2, 'other', 'Editor', '2026-06-10 13:00:00+00:00', '2026-06-10 13:00:05+00:00');"
        "INSERT INTO uncategorized_triggers VALUES (-7), (0), (3), (-2);"
        "INSERT INTO focused_triggers VALUES (-2);"
        "INSERT INTO daily_category_reports(category_id, seconds, date_created) VALUES "
        "(0, 55, '2026-06-10'), (1, 5, '2026-06-10');"));
    ok("import_database");
    ok("match_past_triggers");

    auto db = state_->db.lock();
    const auto rows = [&](const std::string& sql) {
        std::vector<std::string> out;
        for (auto s = db->prepare(sql); s.step();) out.push_back(s.get_text(0) + "|" + s.get_text(1));
        return out;
    };
    EXPECT_EQ(rows("SELECT CAST(trigger_id AS TEXT), CAST(keyword_id AS TEXT) FROM trigger_keywords ORDER BY trigger_id"),
              (std::vector<std::string>{"-7|500", "0|500", "3|500"}));
    EXPECT_EQ(rows("SELECT CAST(keyword_id AS TEXT), CAST(seconds AS TEXT) FROM daily_keyword_reports WHERE seconds <> 0"),
              std::vector<std::string>{"500|50"});
    EXPECT_EQ(rows("SELECT CAST(category_id AS TEXT), CAST(seconds AS TEXT) FROM daily_category_reports "
                   "WHERE seconds <> 0 ORDER BY category_id"),
              (std::vector<std::string>{"0|5", "1|5", "600|50"}));
    EXPECT_EQ(db->query_i64("SELECT COUNT(*) FROM uncategorized_triggers WHERE trigger_id <> -2"), 0);
    EXPECT_EQ(tracker::check_day_totals(*db, {.nothing_deleted = true}), std::vector<tracker::Difference>{});
}

TEST_F(LiveFileImportTest, ADamagedPageIsRefused) {
    auto path = database_file("damaged.sqlite3", 21);
    std::int64_t page_size, root;
    {
        auto conn = storage::Connection::open(path.string());
        page_size = conn.query_i64("PRAGMA page_size");
        root = conn.query_i64("SELECT rootpage FROM sqlite_schema WHERE name = 'keywords'");
    }
    std::string bytes = read_file(path);
    bytes.replace(static_cast<std::size_t>((root - 1) * page_size), static_cast<std::size_t>(page_size),
                  static_cast<std::size_t>(page_size), '\x55');
    write_file(path, bytes);

    const std::string before = live_bytes();
    dialogs_->push(path);
    std::string e = err("import_database");
    EXPECT_EQ(e.rfind("The chosen database is damaged: ", 0), 0u) << e;
    EXPECT_EQ(live_bytes(), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords"), 298);
}

TEST_F(LiveFileImportTest, BackupsOfOtherPageSizesAndJournalModesImport) {
    struct Case {
        std::int64_t page_size;
        std::size_t version;
        const char* journal;
    };
    for (const Case& c : {Case{1024, 21, "DELETE"}, Case{65536, 21, "DELETE"}, Case{8192, 21, "WAL"},
                          Case{2048, 12, "DELETE"}}) {
        std::string name = std::to_string(c.page_size) + "-" + std::to_string(c.version) + c.journal;
        std::string sql = "PRAGMA journal_mode = " + std::string(c.journal) +
                          "; INSERT INTO triggers(title, executable_name, date_from, date_to) VALUES ('" + name +
                          "', 'Editor', '2026-12-15 08:00:00+00:00', '2026-12-15 09:00:00+00:00')";
        dialogs_->push(database_file(name + ".sqlite3", c.version, sql, c.page_size));
        ok("import_database");
        EXPECT_EQ(count("SELECT COUNT(*) FROM triggers WHERE title = '" + name + "'"), 1) << name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM triggers WHERE title = 'live history'"), 0) << name;
        EXPECT_EQ(count("PRAGMA user_version"), 21) << name;
        EXPECT_EQ(count("PRAGMA page_size"), 4096) << name;
        EXPECT_EQ(state_->db.lock()->query_opt_text("PRAGMA integrity_check"), "ok") << name;
        EXPECT_EQ(state_->db.lock()->query_opt_text("PRAGMA journal_mode"), "wal") << name;
        EXPECT_EQ(strays(), std::vector<std::string>{}) << name;
    }
    // The live connection goes on writing into the imported data.
    exec("INSERT INTO categories(name) VALUES ('after import')");
    EXPECT_EQ(count("SELECT COUNT(*) FROM categories WHERE name = 'after import'"), 1);
}

TEST_F(FileCommandsTest, PanicExportNewestFirstPrettyPrinted) {
    EXPECT_EQ(ok("export_panics"), Json(nullptr));
    EXPECT_EQ(dialogs_->shown(), 0);  // nothing to export: no dialog

    exec(
        "INSERT INTO panics(id, text, version, timestamp) VALUES (1, 'first', '0.17.26', '2026-12-14 "
        "08:15:02');"
        "INSERT INTO panics(id, text, version, timestamp) VALUES (2, 'say \"hi\" \\ now\nend', '0.17.26', "
        "'2026-12-14 09:00:00');"
        "INSERT INTO panics(id, text, version, timestamp) VALUES (5, 'last', '0.17.26', '2026-12-14 "
        "10:00:00.5');");
    auto path = file("panics.json");
    write_file(path, "old content that is longer than nothing");
    dialogs_->push(path);
    EXPECT_EQ(ok("export_panics"), Json(path.string()));
    EXPECT_EQ(
        read_file(path),
        "[\n"
        "  {\n    \"id\": 5,\n    \"text\": \"last\",\n    \"timestamp\": \"2026-12-14T10:00:00.500Z\"\n  "
        "},\n"
        "  {\n    \"id\": 2,\n    \"text\": \"say \\\"hi\\\" \\\\ now\\nend\",\n"
        "    \"timestamp\": \"2026-12-14T09:00:00Z\"\n  },\n"
        "  {\n    \"id\": 1,\n    \"text\": \"first\",\n    \"timestamp\": \"2026-12-14T08:15:02Z\"\n  }\n"
        "]");

    dialogs_->push(std::nullopt);
    EXPECT_EQ(ok("export_panics"), Json(nullptr));

    dialogs_->push(files_.path());  // a directory
    EXPECT_EQ(err("export_panics"), "Is a directory (os error 21)");
}

TEST_F(FileCommandsTest, AnUnreadablePanicTimestampFailsBeforeAnyDialog) {
    exec("INSERT INTO panics(text, version, timestamp) VALUES ('p', '0.17.26', NULL)");
    EXPECT_EQ(err("export_panics"), "Invalid column type Null at index: 2, name: timestamp");
    EXPECT_EQ(dialogs_->shown(), 0);
}

// The tracker's side of an import or "delete all data": the restart the command sends is handed to
// the tracker as its thread would, with windows before and after.
class RecordingRestart : public commands::TrackerRestart {
  public:
    void data_replaced(const LocalDateTime& at, std::uint64_t generation) override {
        sent.push_back(notification::DataReplaced{at, generation});
    }
    std::vector<notification::DataReplaced> sent;
};

class ReplacedDataTest : public FileCommandsTest {
  protected:
    ReplacedDataTest() {
        tracker::idle_seconds.store(0);
        app_.manage<commands::TrackerRestart>(restart_);
        clear_vocabulary();
        work_ = add_category("Work");
        editor_ = add_keyword("editor", true);
        link(work_, editor_);
        tracker::generate_matcher(app_);
    }
    void window(const std::string& title) {
        const auto now = clock_.now_local();
        tracker::handle_notification(
            app_, tracker_,
            notification::NewWindow{tracker::Window{title, std::nullopt, "Editor", "org.example.editor", now, now, 0}},
            clock_);
    }
    void deliver_restarts() {
        for (const auto& m : restart_->sent) tracker::handle_notification(app_, tracker_, m, clock_);
    }

    std::shared_ptr<RecordingRestart> restart_ = std::make_shared<RecordingRestart>();
    tracker::testing::FakeClock clock_{now_local()};
    tracker::TrackerState tracker_ = tracker::TrackerState::starting_at(clock_.now_local());
    std::int64_t work_ = 0, editor_ = 0;
};

// The span open at an import or "delete all data" is not stored into the new data: the window in
// front is current from the command on, matched against the keywords stored now. In the imported
// file the id of "editor" belongs to "gaming", and "main.c" is a keyword of its own.
TEST_F(ReplacedDataTest, TheOpenSpanIsNotStoredIntoTheNewData) {
    auto imported = file("imported.sqlite3");
    dialogs_->push(imported);
    ok("export_database");
    {
        auto conn = storage::Connection::open(imported.string());
        conn.execute_batch("UPDATE keywords SET keyword = 'gaming', is_productive = 0 WHERE keyword = 'editor';"
                           "INSERT INTO keywords(keyword, is_productive) VALUES ('main.c', 1);"
                           "INSERT INTO category_keywords(category_id, keyword_id) "
                           "SELECT categories.id, keywords.id FROM categories, keywords "
                           "WHERE categories.name = 'Work' AND keywords.keyword = 'main.c';");
    }
    add_trigger(utc("2026-12-14T08:00:00Z"), utc("2026-12-14T08:01:00Z"), "before the command");

    struct Case {
        const char* command;
        const char* keyword;  // the keyword the window in front is stored with afterwards
    };
    for (const Case& c : {Case{"delete_all_data", "editor"}, Case{"import_database", "main.c"}}) {
        SCOPED_TRACE(c.command);
        // The window in front became current two hours before the command runs.
        clock_.set(to_local(now_utc() - std::chrono::hours(2)));
        tracker_ = tracker::TrackerState::starting_at(clock_.now_local());
        tracker_.data_generation = state_->data_generation.load();
        window("main.c - editor");
        restart_->sent.clear();
        if (std::string(c.command) == "import_database") dialogs_->push(imported);
        ok(c.command);
        ASSERT_EQ(restart_->sent.size(), 1u);
        const LocalDateTime at = restart_->sent[0].at;
        deliver_restarts();

        clock_.set(to_local(now_utc() + std::chrono::minutes(1)));
        window("notes");
        auto db = state_->db.lock();
        auto row = db->prepare(
            "SELECT triggers.title, triggers.date_from, keywords.keyword FROM triggers "
            "JOIN trigger_keywords ON trigger_keywords.trigger_id = triggers.id "
            "JOIN keywords ON keywords.id = trigger_keywords.keyword_id");
        ASSERT_TRUE(row.step());
        EXPECT_EQ(row.get_text(0), "main.c - editor");
        EXPECT_EQ(row.get_text(1), format_stored_utc(at.instant));
        EXPECT_EQ(row.get_text(2), c.keyword);
        EXPECT_FALSE(row.step());
        EXPECT_EQ(db->query_i64("SELECT COUNT(*) FROM triggers"), 1);
        EXPECT_EQ(tracker::check_day_totals(*db, {.nothing_deleted = true}), std::vector<tracker::Difference>{});
    }
}

// The live database, or a hard link to it, is refused as an import or export with a clear error,
// and nothing appears beside the chosen name.
TEST_F(LiveFileImportTest, TheLiveDatabaseIsRefusedAndNothingAppearsBesideIt) {
    auto link = file("backup-link.sqlite3");
    std::filesystem::create_hard_link(live(), link);
    for (const auto& chosen : {link, live()}) {
        for (const char* command : {"import_database", "export_database"}) {
            SCOPED_TRACE(chosen.string() + " " + command);
            dialogs_->push(chosen);
            std::string e = err(command);
            EXPECT_EQ(e.rfind("The chosen file is the database Orrely is using now", 0), 0u) << e;
            EXPECT_EQ(strays(), std::vector<std::string>{});
            std::vector<std::string> beside;
            for (const auto& entry : std::filesystem::directory_iterator(files_.path()))
                beside.push_back(entry.path().filename().string());
            EXPECT_EQ(beside, std::vector<std::string>{"backup-link.sqlite3"});
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM triggers WHERE title = 'live history'"), 1);
    EXPECT_EQ(state_->db.lock()->query_opt_text("PRAGMA integrity_check"), "ok");
}

// After an import, a re-match and "delete all data" the database file alone holds the data: the
// write-ahead log is emptied into it, and a copy of the file without the log reads the same.
TEST_F(LiveFileImportTest, TheFileAloneHoldsTheDataAfterBulkChanges) {
    auto backup = database_file("backup.sqlite3", 21,
                                "INSERT INTO triggers(title, executable_name, date_from, date_to) VALUES "
                                "('imported', 'Editor', '2026-12-15 08:00:00+00:00', '2026-12-15 09:00:00+00:00')");
    struct Case {
        std::string command;
        std::int64_t triggers;  // in the copy afterwards
    };
    for (const Case& c : {Case{"import_database", 1}, Case{"match_past_triggers", 1}, Case{"delete_all_data", 0}}) {
        SCOPED_TRACE(c.command);
        const bool import = c.command == "import_database";
        if (import)
            dialogs_->push(backup);
        else  // in the log, not yet in the file
            exec("INSERT INTO categories(name) VALUES ('before " + c.command + "')");
        ok(c.command);
        EXPECT_EQ(std::filesystem::file_size(live().string() + "-wal"), 0u);
        auto copy = file(c.command + ".sqlite3");
        std::filesystem::copy_file(live(), copy);
        auto conn = storage::Connection::open(copy.string(), SQLITE_OPEN_READONLY);
        EXPECT_EQ(conn.query_i64("SELECT COUNT(*) FROM triggers"), c.triggers);
        if (!import) {
            EXPECT_EQ(conn.query_i64("SELECT COUNT(*) FROM categories WHERE name = 'before " + c.command + "'"), 1);
        }
    }
}

// An export or import that fails half-way, or whose process is killed half-way, leaves the chosen
// file as it was and nothing beside it; what a killed one left in the data directory is gone after
// the next start.
TEST_F(LiveFileImportTest, AnInterruptedCopyLeavesNothingBehind) {
    // Enough pages for a copy of several steps.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
         "INSERT INTO triggers(title, executable_name, date_from, date_to) "
         "SELECT printf('%0200d', i), 'Editor', '2026-12-14 08:00:00+00:00', '2026-12-14 08:00:01+00:00' FROM n");
    auto source = file("source.sqlite3");
    dialogs_->push(source);
    ok("export_database");
    auto existing = file("existing.sqlite3");
    write_file(existing, "the user's own file");
    // An export fails or is killed while it writes its copy (a full disk where the user saves),
    // an import while it reads the chosen file.
    const std::string export_part = files_.path().string() + "/.";

    struct Case {
        const char* command;
        std::filesystem::path chosen;
        std::string fault_on;  // the files where the fault strikes
        bool kill;
    };
    const std::vector<Case> cases = {
        {"export_database", existing, export_part, false}, {"export_database", existing, export_part, true},
        {"export_database", file("new.sqlite3"), export_part, false},
        {"export_database", file("new.sqlite3"), export_part, true},
        {"import_database", source, source.string(), false}, {"import_database", source, source.string(), true},
    };
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string source_bytes = read_file(source);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.chosen.filename().string() + (c.kill ? " killed" : " failed"));
        if (c.kill) {
            EXPECT_EXIT(
                {
                    FaultyVfs::instance().kill_at_access(c.fault_on, 40);
                    dialogs_->push(c.chosen);
                    if (std::string(c.command) == "export_database")
                        commands::utils::export_database(app_);
                    else
                        commands::utils::import_database(app_);
                    std::_Exit(0);
                },
                ::testing::KilledBySignal(SIGKILL), "");
            // The next start.
            open_database(app_, storage::load_migrations());
        } else {
            if (std::string(c.command) == "export_database")
                FaultyVfs::instance().fail_writes(c.fault_on);
            else
                FaultyVfs::instance().fail_reads(c.fault_on);
            dialogs_->push(c.chosen);
            err(c.command);
            FaultyVfs::instance().heal();
        }
        std::vector<std::string> beside;
        for (const auto& entry : std::filesystem::directory_iterator(files_.path()))
            beside.push_back(entry.path().filename().string());
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"existing.sqlite3", "source.sqlite3"}));
        EXPECT_EQ(read_file(existing), "the user's own file");
        EXPECT_EQ(read_file(source), source_bytes);
        EXPECT_EQ(strays(), std::vector<std::string>{});
        EXPECT_EQ(count("SELECT COUNT(*) FROM triggers"), 3001);
    }
}

}  // namespace
}  // namespace orrely::test
