#include <gtest/gtest.h>

#include <thread>

#include "state/settings_store.hpp"
#include "support/plugin_fixtures.hpp"

namespace orrely::test {
namespace {

TEST(SettingsStore, OneInstancePerPathAndEmptyWhenTheFileIsMissingOrBad) {
    TempDir dir;
    auto a = SettingsStore::open(dir / ".settings");
    auto b = SettingsStore::open(dir.path() / "." / ".settings");
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->length(), 0u);

    for (std::string content : {"not json", "[1, 2]", "", "{\"a\": "}) {
        write_file(dir / "bad", content);
        auto s = SettingsStore::open(dir / "bad");
        s->reload();
        EXPECT_EQ(s->length(), 0u) << content;
    }
}

TEST(SettingsStore, KeysLiveInMemoryUntilSavedAndTheWholeObjectIsWritten) {
    TempDir dir;
    auto path = dir / "sub" / "store.json";
    auto s = SettingsStore::open(path);
    s->set("b", 1);
    s->set("a", {{"nested", true}});
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(s->has("a"));
    EXPECT_EQ(s->keys(), (std::vector<std::string>{"b", "a"}));
    s->save();
    EXPECT_EQ(nlohmann::json::parse(read_file(path)), (nlohmann::json{{"a", {{"nested", true}}}, {"b", 1}}));

    EXPECT_TRUE(s->remove("b"));
    EXPECT_FALSE(s->remove("b"));
    EXPECT_EQ(s->get("b"), std::nullopt);
    s->reload();  // back to the saved file
    EXPECT_EQ(s->get("b"), nlohmann::json(1));
    s->clear();
    EXPECT_EQ(s->entries().size(), 0u);
    s->save();
    EXPECT_EQ(read_file(path), "{}");
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        EXPECT_EQ(entry.path().filename(), "store.json");  // no temporary file left behind
}

TEST(SettingsStore, ConcurrentWritersLoseNothing) {
    TempDir dir;
    auto s = SettingsStore::open(dir / "c.json");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                s->set("k" + std::to_string(t) + "-" + std::to_string(i), i);
                if (i % 10 == 0) s->save();
            }
        });
    for (auto& th : threads) th.join();
    s->save();
    EXPECT_EQ(nlohmann::json::parse(read_file(dir / "c.json")).size(), 400u);
}

TEST(SettingsStore, SaveFailureIsAStoreError) {
    TempDir dir;
    write_file(dir / "file", "");
    auto s = SettingsStore::open(dir / "file" / "inside.json");
    s->set("a", 1);
    EXPECT_THROW(s->save(), StoreError);
}

}  // namespace
}  // namespace orrely::test
