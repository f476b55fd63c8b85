#include <chrono>
#include <atomic>
#include <mutex>
#include <optional>

#include "command_fixture.hpp"
#include "state/settings_store.hpp"

namespace orrely::test {
namespace {

class RecordingOpener : public commands::Opener {
  public:
    void open(const std::string& target) override { opened.push_back(target); }
    std::vector<std::string> opened;
};

class ScriptedTrust : public commands::AccessibilityTrust {
  public:
    std::optional<bool> is_trusted(const AppHandle&) override {
        std::lock_guard lock(mutex);
        return trusted;
    }
    void request(const AppHandle&) override { ++requests; }
    std::mutex mutex;
    std::optional<bool> trusted = false;
    std::atomic<int> requests{0};
};

class SystemCommandsTest : public CommandTest {};

TEST_F(SystemCommandsTest, TrustDefaultsToTrueOnX11AndAsksTheServiceEveryTime) {
    EXPECT_EQ(ok("check_accessibility_permission"), Json(true));
    EXPECT_EQ(ok("request_accessibility_permission"), Json(nullptr));

    auto trust = std::make_shared<ScriptedTrust>();
    app_.manage<commands::AccessibilityTrust>(trust);
    EXPECT_EQ(ok("check_accessibility_permission"), Json(false));
    {
        std::lock_guard lock(trust->mutex);
        trust->trusted = true;
    }
    EXPECT_EQ(ok("check_accessibility_permission"), Json(true));
    {
        std::lock_guard lock(trust->mutex);
        trust->trusted = std::nullopt;
    }
    EXPECT_EQ(ok("check_accessibility_permission"), Json(nullptr));
    EXPECT_EQ(ok("request_accessibility_permission"), Json(nullptr));
    EXPECT_EQ(trust->requests.load(), 1);
}

TEST_F(SystemCommandsTest, OpenUrlPassesWebAddressesUnchangedAndRefusesOthers) {
    auto opener = std::make_shared<RecordingOpener>();
    app_.manage<commands::Opener>(opener);
    for (std::string url :
         {"https://example.org/a?c=\"d\"&e='f'", "HTTP://example.org", "mailto:me@example.org", "tel:+1"})
        EXPECT_EQ(ok("open_url", {{"url", url}}), Json(nullptr)) << url;
    EXPECT_EQ(opener->opened.size(), 4u);
    EXPECT_EQ(opener->opened[0], "https://example.org/a?c=\"d\"&e='f'");
    // The opener plugin's check: no white space or control characters, a host for web addresses,
    // at most 8 KiB.
    for (const std::string& url : std::vector<std::string>{"file:///etc/passwd", "--help", "/usr/bin/xterm", "javascript:alert(1)", "", "https://example.org/a b",
          "https://example.org/\n--help", "https:/etc/passwd", "https://@", "https:///etc/passwd", "http://:80/",
          "mailto:me@example.org\nBcc: all@example.org", "mailto:me@example.org%0A\r\nX: y", " https://example.org",
          "https://example.org/" + std::string(9 * 1024, 'a'), std::string("https://example.org/") + '\0' + "x"}) {
        EXPECT_EQ(err("open_url", {{"url", url}}),
                  "Refusing to open \"" + url + "\": only http, https, mailto and tel addresses are opened");
    }
    EXPECT_EQ(opener->opened.size(), 4u);
}

TEST(ProcessOpener, RunsTheProgramWithoutAShellAndReportsItsStatus) {
    commands::ProcessOpener ok_program("true");
    EXPECT_NO_THROW(ok_program.open("https://example.org/$(touch nope)"));
    // The command line is shown byte by byte: quotes of both kinds and backslashes escaped,
    // anything outside printable ASCII as \xNN.
    struct Case {
        std::string target, shown;
    };
    for (const Case& c :
         {Case{"https://example.org/\"q\"", R"("https://example.org/\"q\"")"},
          Case{"https://example.org/it's\\", R"("https://example.org/it\'s\\")"},
          Case{"https://example.org/caf\xC3\xA9\x01\t", R"("https://example.org/caf\xc3\xa9\x01\t")"}}) {
        try {
            commands::ProcessOpener("false").open(c.target);
            FAIL() << c.target;
        } catch (const IoError& e) {
            EXPECT_EQ(e.what(),
                      "Launcher \"false\" " + c.shown + " failed with ExitStatus(unix_wait_status(256))");
        }
    }
    // A NUL would cut the argument short: nothing is started.
    try {
        commands::ProcessOpener("orrely-no-such-opener")
            .open(std::string("https://a.example\0.b.example", 28));
        FAIL();
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "nul byte found in provided data");
    }
    try {
        commands::ProcessOpener("orrely-no-such-opener").open("https://example.org");
        FAIL();
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot open links: orrely-no-such-opener is not installed (No such file or directory (os error "
                     "2)); it comes with the xdg-utils package");
    }
}

TEST(ProcessOpener, DoesNotWaitForAnOpenerThatStaysWithTheBrowser) {
    // An opener that runs the browser itself only ends with it: the command answers long before.
    const auto started = std::chrono::steady_clock::now();
    commands::ProcessOpener("/bin/sleep").open("30");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(SystemCommandsTest, DataCollectionSwitchSetsTheFlagAndKeepsOtherKeys) {
    auto path = data_dir_.path() / ".settings";
    write_file(path, R"({"donationPopupCompleted": true})");
    SettingsStore::open(path)->reload();

    EXPECT_EQ(ok("set_is_data_collection_enabled", {{"isEnabled", true}}), Json(nullptr));
    EXPECT_TRUE(state_->data_collection_enabled.load());
    EXPECT_EQ(ok("set_is_data_collection_enabled", {{"isEnabled", false}}), Json(nullptr));
    EXPECT_FALSE(state_->data_collection_enabled.load());

    auto saved = nlohmann::json::parse(read_file(path));
    EXPECT_EQ(saved,
              (nlohmann::json{{"donationPopupCompleted", true}, {"is_data_collection_enabled", false}}));
}

TEST_F(SystemCommandsTest, DataCollectionSwitchReportsAFailedSaveButKeepsTheFlag) {
    auto blocked = data_dir_.path() / "not-a-dir";
    write_file(blocked, "");
    app_.set_data_dir_resolver([blocked] { return blocked; });
    std::string e = err("set_is_data_collection_enabled", {{"isEnabled", true}});
    EXPECT_FALSE(e.empty());
    EXPECT_TRUE(state_->data_collection_enabled.load());
}

}  // namespace
}  // namespace orrely::test
