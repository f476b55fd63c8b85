// Dialogs driven by the answer queue that automated tests fill.
#include <glib.h>
#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "shell/plugins/dialog_service.hpp"
#include "shell/plugins/service_file_dialogs.hpp"
#include "shell/plugins/ui_plugins.hpp"
#include "support/plugin_fixtures.hpp"

namespace orrely::shell::plugins {
namespace {

using nlohmann::json;
using test::call_plugin;

class DialogPluginTest : public ::testing::Test {
  protected:
    void queue(const std::string& lines) { test::write_file(queue_file_, lines); }

    test::TempDir dir_;
    std::filesystem::path queue_file_ = dir_.path() / "answers";
    std::shared_ptr<QueuedDialogService> service_ = std::make_shared<QueuedDialogService>(queue_file_);
    std::unique_ptr<Plugin> plugin_ = make_dialog_plugin(service_);
    AppHandle app_;
};

TEST_F(DialogPluginTest, FileDialogsTakeAnswersInOrder) {
    queue("/tmp/in.sqlite3\ncancel\n/tmp/out.sqlite3\n/tmp/many\n");
    EXPECT_EQ(call_plugin(*plugin_, app_, "open", {{"options", json::object()}}).value,
              json("/tmp/in.sqlite3"));
    EXPECT_EQ(call_plugin(*plugin_, app_, "save", {{"options", json::object()}}).value, json(nullptr));
    EXPECT_EQ(call_plugin(*plugin_, app_, "save").value, json("/tmp/out.sqlite3"));
    EXPECT_EQ(call_plugin(*plugin_, app_, "open", {{"options", {{"multiple", true}}}}).value,
              json({"/tmp/many"}));
    EXPECT_EQ(call_plugin(*plugin_, app_, "open").value, json(nullptr));  // queue used up: cancelled
}

TEST_F(DialogPluginTest, QuestionsAnswerTrueOnlyForYesOrOk) {
    queue("yes\nno\nok\ncancel\n");
    EXPECT_EQ(call_plugin(*plugin_, app_, "ask", {{"message", "Sure?"}}).value, json(true));
    EXPECT_EQ(call_plugin(*plugin_, app_, "ask", {{"message", "Sure?"}}).value, json(false));
    EXPECT_EQ(call_plugin(*plugin_, app_, "confirm", {{"message", "Sure?"}, {"kind", "warning"}}).value,
              json(true));
    EXPECT_EQ(call_plugin(*plugin_, app_, "confirm", {{"message", "Sure?"}}).value, json(false));
    EXPECT_EQ(call_plugin(*plugin_, app_, "message", {{"message", "Hi"}}).value, json(nullptr));
}

TEST_F(DialogPluginTest, MalformedArgumentsAreRefusedBeforeAnyDialog) {
    queue("yes\n");
    auto answer = call_plugin(*plugin_, app_, "ask", {{"message", "m"}, {"kind", "fatal"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value,
              json("invalid args `kind` for command `ask`: unknown variant `fatal`, expected one of `info`, "
                   "`warning`, `error`"));
    EXPECT_FALSE(call_plugin(*plugin_, app_, "confirm").ok);
    EXPECT_FALSE(call_plugin(*plugin_, app_, "open", {{"options", {{"filters", "x"}}}}).ok);
    EXPECT_EQ(service_->next_answer(), "yes");  // nothing was taken from the queue
}

TEST_F(DialogPluginTest, CommandFileDialogsWaitForTheAnswerOffTheMainThread) {
    queue("/tmp/import.sqlite3\ncancel\n");
    ServiceFileDialogs dialogs(service_);
    EXPECT_EQ(dialogs.open_file(), std::filesystem::path("/tmp/import.sqlite3"));
    EXPECT_EQ(dialogs.save_file(), std::nullopt);
}

TEST_F(DialogPluginTest, CommandFileDialogsRefuseToWaitOnTheMainThread) {
    queue("/tmp/x\n");
    ServiceFileDialogs dialogs(service_);
    GMainContext* context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    EXPECT_THROW(dialogs.open_file(), Error);
    g_main_context_release(context);
}

TEST(QueuedDialogServiceTest, MissingQueueCancels) {
    QueuedDialogService service("/nonexistent/dir/queue");
    std::optional<std::string> saved = "unset";
    service.save({}, [&](std::optional<std::string> path) { saved = path; });
    EXPECT_EQ(saved, std::nullopt);
}

}  // namespace
}  // namespace orrely::shell::plugins
