#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/panic.hpp"
#include "shell/setup_runner.hpp"
#include "state/app_state.hpp"
#include "storage/sqlite.hpp"
#include "support/plugin_fixtures.hpp"

namespace orrely::app {
namespace {

struct App {
    test::TempDir dir;
    test::ScopedEnv home{"HOME", dir.path().string()};
    test::ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    AppHandle handle;
    std::filesystem::path data_dir = dir.path() / "data" / "net.zennary.Orrely";

    App() {
        handle.manage<AppState>(std::make_shared<AppState>());
        handle.set_data_dir_resolver([d = data_dir] { return d; });
    }
};

// Runs setup_app_state the way the shell runs the hook; answers the panic message, if any.
std::optional<std::string> run_as_hook(const AppHandle& app, Migrations migrations) {
    std::optional<std::string> message;
    set_panic_hook([&](const PanicInfo& info) { message = info.message.value_or(""); });
    bool ok = shell::run_setup_hook([&] { setup_app_state(app, std::move(migrations)); });
    set_panic_hook(nullptr);
    EXPECT_EQ(ok, !message.has_value());
    return message;
}

TEST(SetupApp, TheWindowAndTrayMenuAreAsDesigned) {
    shell::WindowOptions w = main_window_options();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Orrely");
    EXPECT_EQ(w.min_width, 1150);
    EXPECT_EQ(w.min_height, 886);
    EXPECT_TRUE(w.centered);
    EXPECT_TRUE(w.resizable);
    EXPECT_FALSE(w.maximizable);

    shell::Menu menu = tray_menu();
    ASSERT_EQ(menu.items.size(), 3u);
    EXPECT_EQ(menu.items[0].id, "toggle");
    EXPECT_EQ(menu.items[0].text, "Open Dashboard");
    EXPECT_TRUE(menu.items[0].enabled);
    EXPECT_TRUE(menu.items[1].separator);
    EXPECT_EQ(menu.items[2].id, "quit");
    EXPECT_EQ(menu.items[2].text, "Quit");
}

TEST(SetupApp, PutsTheMigratedFileDatabaseInPlace) {
    App app;
    EXPECT_EQ(run_as_hook(app.handle, load_embedded_migrations()), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(app.data_dir / ".sqlite3"));
    auto db = app.handle.app_state().db.lock();
    EXPECT_EQ(db->query_i64("PRAGMA user_version"), 21);
    EXPECT_EQ(db->query_i64("PRAGMA foreign_keys"), 1);
    EXPECT_FALSE(app.handle.app_state().data_collection_enabled.load());
    // The missing setting is added in memory only.
    EXPECT_FALSE(std::filesystem::exists(app.data_dir / ".settings"));
}

TEST(SetupApp, BuildsTheMatchersFromTheFileAndThenRecordsPanics) {
    App app;
    setup_app_state(app.handle, load_embedded_migrations());
    AppState& state = app.handle.app_state();
    std::string keyword;
    {
        auto db = state.db.lock();
        auto stmt = db->prepare(
            "SELECT keyword FROM keywords WHERE check_in_title AND NOT is_disabled ORDER BY id LIMIT 1");
        ASSERT_TRUE(stmt.step());
        keyword = stmt.get_text(0);
    }
    // The matchers were built after the hand-over, from the file's seeded keywords.
    EXPECT_FALSE(state.title_matcher.read()->find_all("title with " + keyword).empty()) << keyword;

    // Setup left the panic log as the hook: a later panic becomes a row of panics.
    EXPECT_FALSE(catch_panic([] { panic("after setup"); }));
    set_panic_hook(nullptr);
    auto db = state.db.lock();
    auto stmt = db->prepare("SELECT text, version FROM panics");
    ASSERT_TRUE(stmt.step());
    EXPECT_NE(stmt.get_text(0).find("after setup"), std::string::npos);
    EXPECT_EQ(stmt.get_text(1), "0.17.26");
    EXPECT_FALSE(stmt.step());
}

TEST(SetupApp, ReadsAStoredDataCollectionChoice) {
    App app;
    std::filesystem::create_directories(app.data_dir);
    { std::ofstream(app.data_dir / ".settings") << R"({"is_data_collection_enabled":true})"; }
    EXPECT_EQ(run_as_hook(app.handle, load_embedded_migrations()), std::nullopt);
    EXPECT_TRUE(app.handle.app_state().data_collection_enabled.load());
}

TEST(SetupApp, ANewerDatabaseStopsSetupWithTheRunnersRefusal) {
    App app;
    std::filesystem::create_directories(app.data_dir);
    {
        auto conn = storage::Connection::open((app.data_dir / ".sqlite3").string());
        conn.execute_batch("CREATE TABLE keep(x); INSERT INTO keep VALUES (7); PRAGMA user_version = 99;");
    }
    std::string refusal;
    try {
        App probe;
        std::filesystem::create_directories(probe.data_dir);
        std::filesystem::copy_file(app.data_dir / ".sqlite3", probe.data_dir / ".sqlite3");
        open_and_hand_over_database(probe.handle, load_embedded_migrations());
    } catch (const std::exception& e) {
        refusal = e.what();
    }
    ASSERT_FALSE(refusal.empty());

    auto message = run_as_hook(app.handle, load_embedded_migrations());
    EXPECT_EQ(message, "Failed to setup app: error encountered during setup hook: " + refusal);
    auto conn = storage::Connection::open((app.data_dir / ".sqlite3").string());
    EXPECT_EQ(conn.query_i64("SELECT x FROM keep"), 7);
    EXPECT_EQ(conn.query_i64("PRAGMA user_version"), 99);
    // Nothing after the failing step ran; db still holds the memory database.
    EXPECT_EQ(app.handle.app_state().db.lock()->query_i64("SELECT count(*) FROM sqlite_schema"), 0);
}

TEST(SetupApp, AnUnresolvableDataDirectoryStopsSetup) {
    App app;
    app.handle.set_data_dir_resolver([]() -> std::filesystem::path { throw IoError("no home directory"); });
    auto message = run_as_hook(app.handle, load_embedded_migrations());
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->starts_with("Failed to setup app: error encountered during setup hook: "))
        << *message;
}

TEST(SetupHook, APanicInsideTheHookPassesWithoutThePrefix) {
    std::optional<std::string> message;
    set_panic_hook([&](const PanicInfo& info) { message = info.message; });
    EXPECT_FALSE(shell::run_setup_hook([] { panic("tray icon \"main\" not found"); }));
    EXPECT_TRUE(shell::run_setup_hook([] {}));
    set_panic_hook(nullptr);
    EXPECT_EQ(message, "tray icon \"main\" not found");
}

}  // namespace
}  // namespace orrely::app
