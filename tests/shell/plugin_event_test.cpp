// The page's event commands.
#include <gtest/gtest.h>

#include <mutex>

#include "shell/plugins/simple_plugins.hpp"
#include "support/plugin_fixtures.hpp"

namespace orrely::shell::plugins {
namespace {

using nlohmann::json;
using test::call_plugin;

class RecordingEmitter : public EventEmitter {
  public:
    void emit(const std::string& event, const json& payload) override {
        std::lock_guard lock(mutex);
        sent.emplace_back(event, payload);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, json>> sent;
};

TEST(EventPluginTest, ListenAnswersDistinctIdsAndUnlistenAcceptsThem) {
    auto plugin = make_event_plugin();
    AppHandle app;
    auto first = call_plugin(*plugin, app, "listen", {{"event", "newWindowData"}, {"handler", 3}});
    auto second = call_plugin(*plugin, app, "listen", {{"event", "idleDetected"}, {"handler", 4}});
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_NE(first.value, second.value);
    EXPECT_TRUE(
        call_plugin(*plugin, app, "unlisten", {{"event", "newWindowData"}, {"eventId", first.value}}).ok);
    EXPECT_FALSE(call_plugin(*plugin, app, "unlisten", {{"event", "newWindowData"}}).ok);
}

TEST(EventPluginTest, EmitReachesTheApplicationsEmitter) {
    auto plugin = make_event_plugin();
    AppHandle app;
    auto emitter = std::make_shared<RecordingEmitter>();
    app.set_emitter(emitter);
    ASSERT_TRUE(call_plugin(*plugin, app, "emit", {{"event", "updateData"}}).ok);
    ASSERT_TRUE(
        call_plugin(*plugin, app, "emit_to", {{"target", "main"}, {"event", "a:b/c-d_e"}, {"payload", 7}})
            .ok);
    ASSERT_EQ(emitter->sent.size(), 2u);
    EXPECT_EQ(emitter->sent[0], std::make_pair(std::string("updateData"), json(nullptr)));
    EXPECT_EQ(emitter->sent[1], std::make_pair(std::string("a:b/c-d_e"), json(7)));
}

TEST(EventPluginTest, EventNamesAreLimitedToTheSafeCharacters) {
    auto plugin = make_event_plugin();
    AppHandle app;
    for (const char* name : {"", "has space", "quote\"", "angle<", "dot.ted"}) {
        auto answer = call_plugin(*plugin, app, "listen", {{"event", name}, {"handler", 1}});
        EXPECT_FALSE(answer.ok) << name;
    }
}

}  // namespace
}  // namespace orrely::shell::plugins
