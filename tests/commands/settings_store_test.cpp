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

TEST(SettingsStore, AMalformedFileIsKeptAsideBeforeASaveReplacesIt) {
    const std::string big_object = "{\"a\": \"" + std::string(SettingsStore::kMaxFileSize, 'x') + "\"}";
    struct Case {
        std::string content;
        bool kept;
    };
    for (const Case& c : {Case{"not json", true}, Case{"[1, 2]", true}, Case{"{\"a\": ", true},
                          Case{big_object, true}, Case{"", false}, Case{"{\"old\": 1}", false}}) {
        TempDir dir;
        auto path = dir / ".settings";
        write_file(path, c.content);
        auto s = SettingsStore::open(path);
        // A file over the limit is not read, even when it holds an object.
        EXPECT_EQ(s->length(), c.content == "{\"old\": 1}" ? 1u : 0u);
        s->set("is_data_collection_enabled", true);
        testing::internal::CaptureStderr();
        s->save();
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(nlohmann::json::parse(read_file(path)).value("is_data_collection_enabled", false), true);
        if (c.kept) {
            EXPECT_EQ(read_file(dir / ".settings.corrupt"), c.content) << c.content.substr(0, 20);
            EXPECT_EQ(said, "settings: " + path.string() + " could not be read; kept it as " + path.string() +
                                ".corrupt\n");
            // Kept once: the next save replaces a good file.
            s->save();
            EXPECT_FALSE(std::filesystem::exists(dir / ".settings.corrupt.1"));
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / ".settings.corrupt")) << c.content;
            EXPECT_EQ(said, "");
        }
    }
}

TEST(SettingsStore, AnEarlierKeptFileIsNotOverwritten) {
    TempDir dir;
    auto path = dir / "store.json";
    write_file(dir / "store.json.corrupt", "first");
    write_file(path, "second");
    auto s = SettingsStore::open(path);
    testing::internal::CaptureStderr();
    s->save();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(dir / "store.json.corrupt"), "first");
    EXPECT_EQ(read_file(dir / "store.json.corrupt.1"), "second");
    EXPECT_EQ(read_file(path), "{}");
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
