// Start at login through an XDG autostart entry, under temporary configuration directories.
#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/executable_path.hpp"
#include "shell/plugins/simple_plugins.hpp"
#include "support/plugin_fixtures.hpp"

namespace orrely::shell::plugins {
namespace {

using nlohmann::json;
using test::call_plugin;
using test::ScopedEnv;
using test::TempDir;

TEST(AutostartTest, EntryIsWrittenFoundAndRemoved) {
    TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    Autostart autostart("net.zennary.Orrely", "Orrely", "/opt/orrely/orrely");
    auto entry = config.path() / "autostart" / "net.zennary.Orrely.desktop";
    EXPECT_EQ(autostart.entry_path(), entry);
    EXPECT_FALSE(autostart.is_enabled());

    autostart.enable();
    EXPECT_TRUE(autostart.is_enabled());
    std::string text = test::read_file(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
    EXPECT_NE(text.find("\nName=Orrely\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=/opt/orrely/orrely\n"), std::string::npos) << text;
    autostart.enable();  // again: still one entry, still enabled
    EXPECT_TRUE(autostart.is_enabled());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);

    autostart.disable();
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(autostart.is_enabled());
    EXPECT_NO_THROW(autostart.disable());
}

TEST(AutostartTest, FallsBackToHomeConfigAndHonoursHiddenEntries) {
    TempDir home;
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home_env("HOME", home.path().string());
    Autostart autostart("net.zennary.Orrely", "Orrely", "/opt/orrely/orrely");
    auto entry = home.path() / ".config" / "autostart" / "net.zennary.Orrely.desktop";
    EXPECT_EQ(autostart.entry_path(), entry);
    autostart.enable();
    ASSERT_TRUE(std::filesystem::exists(entry));
    // A session's settings switch an entry off by marking it hidden.
    test::write_file(entry, test::read_file(entry) + "Hidden=true\n");
    EXPECT_FALSE(autostart.is_enabled());
}

TEST(AutostartTest, ExecValueQuotesReservedCharacters) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/orrely", "/usr/bin/orrely"},
        {"/home/a b/orrely", "\"/home/a b/orrely\""},
        {"/opt/100%/orrely", "/opt/100%%/orrely"},
        {"/opt/$HOME/orrely", "\"/opt/\\\\$HOME/orrely\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/\"q\"/o", "\"/opt/\\\\\"q\\\\\"/o\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.path), c.exec) << c.path;
}

TEST(AutostartTest, NamesCannotAddKeysToTheEntry) {
    std::string text = autostart_entry("Orrely\nExec=/bin/evil", "/opt/orrely");
    EXPECT_EQ(text.find("\nExec=/bin/evil"), std::string::npos) << text;
}

TEST(AutostartTest, AnExecutablePathThatIsNotUtf8IsAClearErrorAndWritesNothing) {
    TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    Autostart autostart("net.zennary.Orrely", "Orrely", "/opt/or\xE9ly/orrely");
    try {
        autostart.enable();
        FAIL() << "wrote an entry for a path it cannot hold";
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot start at login: the program's path is not valid UTF-8: /opt/or\xEF\xBF\xBDly/orrely");
    }
    EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));
    EXPECT_FALSE(autostart.is_enabled());
}

TEST(AutostartPluginTest, EnablesTheRunningExecutable) {
    TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    AppHandle app;
    auto plugin = make_autostart_plugin();
    EXPECT_EQ(call_plugin(*plugin, app, "is_enabled").value, json(false));
    ASSERT_TRUE(call_plugin(*plugin, app, "enable").ok);
    EXPECT_EQ(call_plugin(*plugin, app, "is_enabled").value, json(true));
    std::string text = test::read_file(config.path() / "autostart" / "net.zennary.Orrely.desktop");
    EXPECT_NE(text.find("\nExec=" + quote_exec_argument(current_executable_path().string()) + "\n"),
              std::string::npos)
        << text;
    ASSERT_TRUE(call_plugin(*plugin, app, "disable").ok);
    EXPECT_EQ(call_plugin(*plugin, app, "is_enabled").value, json(false));
}

}  // namespace
}  // namespace orrely::shell::plugins
