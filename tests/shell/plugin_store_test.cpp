// The page's store commands share one in-memory store per file with the native side.
#include <gtest/gtest.h>

#include "shell/plugins/service_plugins.hpp"
#include "state/settings_store.hpp"
#include "support/plugin_fixtures.hpp"

namespace orrely::shell::plugins {
namespace {

using nlohmann::json;
using test::call_plugin;

class StorePluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = data_.path();
        app_.set_data_dir_resolver([dir] { return dir; });
    }
    std::uint32_t load(const std::string& name = ".settings") {
        auto answer = call_plugin(*plugin_, app_, "load", {{"path", name}});
        EXPECT_TRUE(answer.ok) << answer.value;
        return answer.value.get<std::uint32_t>();
    }

    test::TempDir data_;
    AppHandle app_;
    std::unique_ptr<Plugin> plugin_ = make_store_plugin();
};

TEST_F(StorePluginTest, PageWritesAreSeenByTheNativeReaderAndSaved) {
    auto rid = load();
    ASSERT_TRUE(
        call_plugin(*plugin_, app_, "set", {{"rid", rid}, {"key", "donationPopupCompleted"}, {"value", true}})
            .ok);

    auto native = SettingsStore::open(data_.path() / ".settings");
    EXPECT_EQ(native->get("donationPopupCompleted"), json(true));  // same object before any save

    ASSERT_TRUE(call_plugin(*plugin_, app_, "save", {{"rid", rid}}).ok);
    EXPECT_EQ(json::parse(test::read_file(data_.path() / ".settings")),
              json({{"donationPopupCompleted", true}}));
}

TEST_F(StorePluginTest, NativeWritesAreSeenByThePage) {
    SettingsStore::open(data_.path() / ".settings")->set(kDataCollectionSettingKey, true);
    auto rid = load();
    auto answer = call_plugin(*plugin_, app_, "get", {{"rid", rid}, {"key", kDataCollectionSettingKey}});
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, json::array({true, true}));
    EXPECT_EQ(call_plugin(*plugin_, app_, "get", {{"rid", rid}, {"key", "absent"}}).value,
              json::array({nullptr, false}));
}

TEST_F(StorePluginTest, ExistingFileIsLoadedAndDeleteReportsPresence) {
    test::write_file(data_.path() / "prefs.json", R"({"a": 1, "b": [1, 2]})");
    auto rid = load("prefs.json");
    EXPECT_EQ(call_plugin(*plugin_, app_, "get", {{"rid", rid}, {"key", "b"}}).value,
              json::array({{1, 2}, true}));
    EXPECT_EQ(call_plugin(*plugin_, app_, "delete", {{"rid", rid}, {"key", "a"}}).value, json(true));
    EXPECT_EQ(call_plugin(*plugin_, app_, "delete", {{"rid", rid}, {"key", "a"}}).value, json(false));
    ASSERT_TRUE(call_plugin(*plugin_, app_, "save", {{"rid", rid}}).ok);
    EXPECT_EQ(json::parse(test::read_file(data_.path() / "prefs.json")), json({{"b", {1, 2}}}));
}

TEST_F(StorePluginTest, StoreNamesOutsideTheDataDirectoryAreRefused) {
    for (const char* name : {"../escape", "/etc/passwd", "a/b", "..", ".", ""}) {
        auto answer = call_plugin(*plugin_, app_, "load", {{"path", name}});
        EXPECT_FALSE(answer.ok) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(data_.path().parent_path() / "escape"));
}

TEST_F(StorePluginTest, BadResourceIdsAndArgumentsAreErrors) {
    auto answer = call_plugin(*plugin_, app_, "get", {{"rid", 4242}, {"key", "k"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, json("resource id 4242 is invalid"));
    auto rid = load();
    answer = call_plugin(*plugin_, app_, "set", {{"rid", rid}, {"value", 1}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value,
              json("invalid args `key` for command `set`: command set missing required key key"));
}

TEST_F(StorePluginTest, CommandsTheAccessTableRefusesAreNotBuilt) {
    auto answer = call_plugin(*plugin_, app_, "clear");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, json("Command plugin:store|clear is not supported by this shell"));
}

}  // namespace
}  // namespace orrely::shell::plugins
