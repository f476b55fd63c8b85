#include "exchange/data_collection_setting.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "state/settings_store.hpp"

using namespace orrely;
namespace fs = std::filesystem;

TEST(DataCollectionSetting, ReadsTheStoredChoice) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        bool expected;
        const char* in_memory_after;  // the key's value in the store afterwards
    } cases[] = {
        {"no file", nullptr, false, "false"},
        {"true", R"({"is_data_collection_enabled":true})", true, "true"},
        {"false", R"({"is_data_collection_enabled":false})", false, "false"},
        {"string true", R"({"is_data_collection_enabled":"true"})", false, "\"true\""},
        {"invalid json", "{not json", false, "false"},
        {"other keys only", R"({"donationPopupCompleted":true})", false, "false"},
    };
    int n = 0;
    for (const auto& c : cases) {
        fs::path dir = fs::temp_directory_path() / ("orrely-setting-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::create_directories(dir);
        if (c.file) std::ofstream(dir / ".settings") << c.file;
        AppHandle app;
        app.set_data_dir_resolver([dir] { return dir; });
        EXPECT_EQ(read_data_collection_setting(app), c.expected) << c.name;
        auto store = SettingsStore::open(dir / ".settings");
        EXPECT_EQ(store->get(kDataCollectionSettingKey).value_or(nullptr).dump(), c.in_memory_after) << c.name;
        // Reading never writes the file.
        if (!c.file) {
            EXPECT_FALSE(fs::exists(dir / ".settings")) << c.name;
        }
        fs::remove_all(dir);
    }
}
