// Notifications: answers over a scripted service, and the real service's absence as an answer.
#include <gtest/gtest.h>

#include <mutex>

#include "common/errors.hpp"
#include "shell/plugins/ui_plugins.hpp"
#include "support/plugin_fixtures.hpp"

namespace orrely::shell::plugins {
namespace {

using nlohmann::json;
using test::call_plugin;

class ScriptedNotifications : public DesktopNotifications {
  public:
    explicit ScriptedNotifications(bool up) : up_(up) {}
    bool available() override { return up_; }
    void show(const std::string& title, const std::optional<std::string>& body,
              const std::optional<std::string>&) override {
        if (!up_) throw Error("the desktop notification service cannot be reached");
        std::lock_guard lock(mutex);
        shown.emplace_back(title, body.value_or("<none>"));
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;

  private:
    bool up_;
};

TEST(NotificationPluginTest, PermissionFollowsTheServicesPresence) {
    AppHandle app;
    for (bool up : {true, false}) {
        auto plugin = make_notification_plugin(std::make_shared<ScriptedNotifications>(up));
        EXPECT_EQ(call_plugin(*plugin, app, "is_permission_granted").value, json(up));
        EXPECT_EQ(call_plugin(*plugin, app, "request_permission").value, json(up ? "granted" : "denied"));
    }
}

TEST(NotificationPluginTest, NotifyShowsTitleAndBody) {
    AppHandle app;
    auto service = std::make_shared<ScriptedNotifications>(true);
    auto plugin = make_notification_plugin(service);
    auto answer = call_plugin(*plugin, app, "notify",
                              {{"options",
                                {{"title", "Orrely Update Available"},
                                 {"body", "Hey, version 0.17.27 is available to install."}}}});
    ASSERT_TRUE(answer.ok) << answer.value;
    ASSERT_EQ(service->shown.size(), 1u);
    EXPECT_EQ(service->shown[0].first, "Orrely Update Available");
    EXPECT_EQ(service->shown[0].second, "Hey, version 0.17.27 is available to install.");

    EXPECT_FALSE(call_plugin(*plugin, app, "notify", {{"options", {{"body", "no title"}}}}).ok);
    EXPECT_FALSE(call_plugin(*plugin, app, "notify").ok);
    EXPECT_EQ(service->shown.size(), 1u);
}

TEST(NotificationPluginTest, UnbuiltGrantedCommandsSayTheyAreNotSupported) {
    AppHandle app;
    auto plugin = make_notification_plugin(std::make_shared<ScriptedNotifications>(true));
    auto answer = call_plugin(*plugin, app, "create_channel", {{"id", "x"}});
    EXPECT_EQ(answer.value,
              json("Command plugin:notification|create_channel is not supported by this shell"));
}

TEST(NotificationPluginTest, NoSessionBusIsAnErrorAnswerNotACrash) {
    test::TempDir dir;
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string());
    AppHandle app;
    auto plugin = make_notification_plugin(make_libnotify_notifications("Orrely test"));
    EXPECT_EQ(call_plugin(*plugin, app, "is_permission_granted").value, json(false));
    auto answer = call_plugin(*plugin, app, "notify", {{"options", {{"title", "t"}}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.is_string());
}

}  // namespace
}  // namespace orrely::shell::plugins
