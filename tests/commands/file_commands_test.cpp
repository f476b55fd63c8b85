#include <sys/stat.h>

#include <deque>
#include <mutex>

#include "command_fixture.hpp"
#include "storage/migrations.hpp"

namespace orrely::test {
namespace {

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

}  // namespace
}  // namespace orrely::test
