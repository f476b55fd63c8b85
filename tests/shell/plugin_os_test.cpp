// Operating-system facts in the forms the page expects.
#include <gtest/gtest.h>

#include "shell/plugins/executable_path.hpp"
#include "shell/plugins/os_info.hpp"
#include "shell/plugins/process_control.hpp"
#include "shell/plugins/simple_plugins.hpp"
#include "support/plugin_fixtures.hpp"

namespace orrely::shell::plugins {
namespace {

using nlohmann::json;
using test::call_plugin;

TEST(OsInfoTest, LocaleBecomesALanguageTag) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"en_US.UTF-8", "en-US"},  {"de_DE@euro", "de-DE"}, {"fr", "fr"},
        {"pt_BR.utf8@x", "pt-BR"}, {"C", std::nullopt},     {"C.UTF-8", std::nullopt},
        {"POSIX", std::nullopt},   {"", std::nullopt},
    };
    for (const auto& [posix, tag] : cases) EXPECT_EQ(locale_to_bcp47(posix), tag) << posix;
}

TEST(OsInfoTest, LocaleFollowsTheEnvironmentOrder) {
    test::ScopedEnv all("LC_ALL", std::nullopt);
    test::ScopedEnv messages("LC_MESSAGES", "sv_SE.UTF-8");
    test::ScopedEnv lang("LANG", "en_GB.UTF-8");
    EXPECT_EQ(os_locale(), "sv-SE");
    test::ScopedEnv all2("LC_ALL", "C");
    EXPECT_EQ(os_locale(), std::nullopt);
}

TEST(OsInfoTest, VersionComesFromOsRelease) {
    EXPECT_EQ(os_release_version("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"), "12");
    EXPECT_EQ(os_release_version("VERSION_ID=24.04\n"), "24.04");
    EXPECT_EQ(os_release_version("ID=arch\n"), std::nullopt);
}

TEST(OsPluginTest, AnswersTheGrantedFacts) {
    auto plugin = make_os_plugin();
    AppHandle app;
    EXPECT_EQ(call_plugin(*plugin, app, "platform").value, json("linux"));
    EXPECT_EQ(call_plugin(*plugin, app, "family").value, json("unix"));
    EXPECT_EQ(call_plugin(*plugin, app, "os_type").value, json("linux"));
    EXPECT_EQ(call_plugin(*plugin, app, "exe_extension").value, json(""));
    EXPECT_TRUE(call_plugin(*plugin, app, "arch").value.is_string());
    EXPECT_TRUE(call_plugin(*plugin, app, "version").value.is_string());
    EXPECT_FALSE(call_plugin(*plugin, app, "hostname").ok);
}

TEST(ProcessTest, KnowsItsOwnExecutableAndArguments) {
    auto args = current_arguments();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(std::filesystem::canonical(current_executable_path()),
              std::filesystem::canonical("/proc/self/exe"));
}

TEST(ProcessTest, RestartRunsTheFileOnDiskAfterAnUpdateReplacedIt) {
    // Once the update is renamed over the executable, the kernel marks the running image as deleted.
    EXPECT_EQ(executable_path_from_link("/opt/orrely/orrely (deleted)"),
              std::filesystem::path("/opt/orrely/orrely"));
    EXPECT_EQ(executable_path_from_link("/opt/orrely/orrely"), std::filesystem::path("/opt/orrely/orrely"));
}

TEST(AppPluginTest, AnswersNameAndVersion) {
    auto plugin = make_app_plugin();
    AppHandle app;
    EXPECT_EQ(call_plugin(*plugin, app, "name").value, json("Orrely"));
    EXPECT_EQ(call_plugin(*plugin, app, "version").value, json("0.17.26"));
    EXPECT_TRUE(call_plugin(*plugin, app, "shell_version").value.is_string());
}

TEST(UnsupportedPluginTest, AnswersEveryCommandWithTheShellText) {
    auto plugin = make_unsupported_plugin("menu");
    AppHandle app;
    auto answer = call_plugin(*plugin, app, "new");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, json("Command plugin:menu|new is not supported by this shell"));
}

}  // namespace
}  // namespace orrely::shell::plugins
