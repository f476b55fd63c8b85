// The accessibility permission as the desktop's accessibility switch plus the user's remembered
// answer, seen through the two commands.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "command_fixture.hpp"
#include "commands/accessibility_trust.hpp"
#include "state/settings_store.hpp"

namespace orrely::test {
namespace {

class ScriptedSwitch : public platform::AccessibilitySwitch {
  public:
    std::optional<bool> is_enabled() override {
        ++reads;
        std::lock_guard lock(mutex);
        return state;
    }
    bool enable() override {
        ++enables;
        std::lock_guard lock(mutex);
        state = true;
        return true;
    }
    void forget_changes() override { ++forgets; }
    void set(std::optional<bool> s) {
        std::lock_guard lock(mutex);
        state = s;
    }
    std::mutex mutex;
    std::optional<bool> state = false;
    std::atomic<int> reads{0};
    std::atomic<int> enables{0};
    std::atomic<int> forgets{0};
};

// Keeps every question unanswered until the test answers it.
class ScriptedPrompt : public commands::AccessibilityPrompt {
  public:
    void ask(std::function<void(bool)> answered) override {
        std::lock_guard lock(mutex);
        questions.push_back(std::move(answered));
    }
    std::size_t asked() {
        std::lock_guard lock(mutex);
        return questions.size();
    }
    void answer(bool enable) {
        std::function<void(bool)> f;
        {
            std::lock_guard lock(mutex);
            f = questions.back();
        }
        f(enable);
    }
    std::mutex mutex;
    std::vector<std::function<void(bool)>> questions;
};

class AccessibilityTrustTest : public CommandTest {
  protected:
    AccessibilityTrustTest() {
        app_.manage<commands::AccessibilityTrust>(
            std::make_shared<commands::DesktopAccessibilityTrust>(switch_, prompt_));
    }

    // A question keeps the application handle it answers to; the ones left unanswered here would
    // keep the handle, and so everything it manages, alive past the test.
    ~AccessibilityTrustTest() override { prompt_->questions.clear(); }

    void write_settings(const std::string& text) {
        write_file(settings_path_, text);
        SettingsStore::open(settings_path_)->reload();
    }

    std::shared_ptr<ScriptedSwitch> switch_ = std::make_shared<ScriptedSwitch>();
    std::shared_ptr<ScriptedPrompt> prompt_ = std::make_shared<ScriptedPrompt>();
    std::filesystem::path settings_path_ = data_dir_.path() / ".settings";
};

TEST_F(AccessibilityTrustTest, CheckFollowsTheSwitchAndTheRememberedAnswer) {
    struct Case {
        std::optional<bool> enabled;
        const char* settings;
        Json expected;
    };
    const Case cases[] = {
        {true, "{}", Json(true)},
        {true, R"({"accessibility_prompt_declined": true})", Json(true)},
        {false, "{}", Json(false)},
        {false, R"({"accessibility_prompt_declined": true})", Json(nullptr)},
        {false, R"({"accessibility_prompt_declined": false})", Json(false)},
        {false, R"({"accessibility_prompt_declined": "yes"})", Json(false)},
        {std::nullopt, "{}", Json(nullptr)},
        {std::nullopt, R"({"accessibility_prompt_declined": true})", Json(nullptr)},
    };
    for (const auto& c : cases) {
        switch_->set(c.enabled);
        write_settings(c.settings);
        EXPECT_EQ(ok("check_accessibility_permission"), c.expected)
            << (c.enabled ? (*c.enabled ? "on" : "off") : "no bus") << " " << c.settings;
    }
}

TEST_F(AccessibilityTrustTest, CheckAsksTheDesktopEveryTime) {
    EXPECT_EQ(ok("check_accessibility_permission"), Json(false));
    switch_->set(true);
    EXPECT_EQ(ok("check_accessibility_permission"), Json(true));
    switch_->set(false);
    EXPECT_EQ(ok("check_accessibility_permission"), Json(false));
    EXPECT_EQ(switch_->reads.load(), 3);
}

TEST_F(AccessibilityTrustTest, EnableTurnsTheSwitchOnAndLeavesTheSettingsAlone) {
    write_settings(R"({"donationPopupCompleted": true})");
    // The command answers before the user does.
    EXPECT_EQ(ok("request_accessibility_permission"), Json(nullptr));
    ASSERT_EQ(prompt_->asked(), 1u);
    EXPECT_EQ(switch_->enables.load(), 0);
    prompt_->answer(true);
    EXPECT_EQ(switch_->enables.load(), 1);
    EXPECT_EQ(ok("check_accessibility_permission"), Json(true));
    EXPECT_EQ(nlohmann::json::parse(read_file(settings_path_)), (nlohmann::json{{"donationPopupCompleted", true}}));
    // Nothing left to ask for.
    EXPECT_EQ(ok("request_accessibility_permission"), Json(nullptr));
    EXPECT_EQ(prompt_->asked(), 1u);
}

TEST_F(AccessibilityTrustTest, NotNowIsRememberedInTheSettingsFileAndEndsTheQuestions) {
    write_settings(R"({"donationPopupCompleted": true})");
    EXPECT_EQ(ok("request_accessibility_permission"), Json(nullptr));
    ASSERT_EQ(prompt_->asked(), 1u);
    prompt_->answer(false);
    EXPECT_EQ(switch_->enables.load(), 0);
    EXPECT_EQ(nlohmann::json::parse(read_file(settings_path_)),
              (nlohmann::json{{"donationPopupCompleted", true}, {"accessibility_prompt_declined", true}}));
    EXPECT_EQ(ok("check_accessibility_permission"), Json(nullptr));
    EXPECT_EQ(ok("request_accessibility_permission"), Json(nullptr));
    EXPECT_EQ(prompt_->asked(), 1u);
    // Switched on elsewhere later, it counts again.
    switch_->set(true);
    EXPECT_EQ(ok("check_accessibility_permission"), Json(true));
}

TEST_F(AccessibilityTrustTest, NothingIsAskedWhenTheSwitchIsOnOrMissing) {
    for (std::optional<bool> state : {std::optional<bool>(true), std::optional<bool>()}) {
        switch_->set(state);
        EXPECT_EQ(ok("request_accessibility_permission"), Json(nullptr));
    }
    EXPECT_EQ(prompt_->asked(), 0u);
    EXPECT_FALSE(std::filesystem::exists(settings_path_));
}

TEST_F(AccessibilityTrustTest, DeletingAllDataUndoesWhatEnableChangedAndLeavesTheSwitchOn) {
    switch_->set(true);
    EXPECT_EQ(ok("delete_all_data"), Json(nullptr));
    EXPECT_EQ(switch_->forgets.load(), 1);
    EXPECT_EQ(switch_->enables.load(), 0);
    EXPECT_EQ(ok("check_accessibility_permission"), Json(true));
}

}  // namespace
}  // namespace orrely::test
