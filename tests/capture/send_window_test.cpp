#include "platforms/macos/send_window.hpp"

#include "capture_fixture.hpp"
#include "platform/backend.hpp"

namespace orrely::capture::testing {
namespace {

struct BrowserCase {
    const char* bundle_identifier;
    std::optional<std::string> page;  // the browser's first window's address; none: no window
    std::optional<std::string> expected_url;
    std::vector<std::string> selectors_asked;  // the tab message sent, if the chain got that far
};

void PrintTo(const BrowserCase& c, std::ostream* os) {
    *os << c.bundle_identifier << (c.page ? " with a window" : " without a window");
}

class BrowserUrlTest : public CaptureTest, public ::testing::WithParamInterface<BrowserCase> {};

TEST_P(BrowserUrlTest, UrlComesFromTheBrowsersTabChain) {
    const auto& c = GetParam();
    world().set_browser(c.bundle_identifier, c.page);
    int pid = fresh_pid();
    world().add_app(pid, c.bundle_identifier, "Browser");
    world().add_window(pid, "page");
    world().activate(pid);
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->url, c.expected_url);
    EXPECT_EQ(w->title, "page");
    EXPECT_EQ(world().tab_selectors_asked(), c.selectors_asked);
}

INSTANTIATE_TEST_SUITE_P(
    Browsers, BrowserUrlTest,
    ::testing::Values(BrowserCase{"com.apple.Safari", "https://a.test/", "https://a.test/", {"currentTab"}},
                      BrowserCase{"com.google.Chrome", "https://b.test/", "https://b.test/", {"activeTab"}},
                      BrowserCase{"firefox-esr", "https://c.test/x", "https://c.test/x", {"activeTab"}},
                      BrowserCase{"com.apple.Safari", std::nullopt, std::nullopt, {}},
                      BrowserCase{"com.apple.safari", "https://d.test/", std::nullopt, {}},
                      BrowserCase{"com.google.Chrome.beta", "https://e.test/", std::nullopt, {}},
                      BrowserCase{"org.example.NotABrowser", "https://f.test/", std::nullopt, {}}));

TEST(BrowserTable, SelectorsAreExactMatches) {
    EXPECT_EQ(browser_tab_selector("com.apple.Safari"), "currentTab");
    EXPECT_EQ(browser_tab_selector("org.chromium.Thorium"), "activeTab");
    EXPECT_EQ(browser_tab_selector("company.thebrowser.Browser"), "activeTab");
    EXPECT_EQ(browser_tab_selector("chromium"), "activeTab");
    EXPECT_EQ(browser_tab_selector(""), std::nullopt);
    EXPECT_EQ(browser_tab_selector("chromium "), std::nullopt);
}

TEST_F(CaptureTest, SnapshotWithoutElementOrTitleKeepsTheIdentity) {
    int pid = fresh_pid();
    world().add_app(pid, "org.example.Untitled", "Untitled");
    world().add_window(pid, std::nullopt);
    world().activate(pid);
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, std::nullopt);
    EXPECT_EQ(w->executable_name, "Untitled");

    send_window(nullptr);
    auto bare = next_window();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->title, std::nullopt);
    EXPECT_EQ(bare->bundle_identifier, "org.example.Untitled");
    EXPECT_EQ(bare->date_from, bare->date_to);
}

}  // namespace
}  // namespace orrely::capture::testing

namespace orrely::capture::testing {
namespace {

using namespace std::chrono_literals;

// What reaches the tracker when no window is active: the "none" only once it has lasted a second,
// stamped when it began, and nothing of the window that was active before.
TEST_F(CaptureTest, NoActiveWindowReachesTheTrackerOnlyWhenItLasts) {
    struct Case {
        const char* name;
        std::chrono::milliseconds began;  // when "none" began, relative to now
        bool next_window_follows;         // another window comes to the front right after
        bool tracker_hears_none;
    } cases[] = {
        // Began two seconds ago: it has lasted, and counts however soon a window follows.
        {"a none that has lasted", -2000ms, true, true},
        {"a none that has lasted, nothing after it", -2000ms, false, true},
        // Began just now: it reaches the tracker only once its second has passed.
        {"a none that begins now, nothing after it", 0ms, false, true},
        // Stamped a moment ahead, so that however slowly this test runs, the next window comes
        // within its second: the window manager passing through "none" during a switch.
        {"a none during a switch", 5000ms, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int pid = fresh_pid();
        bring_up(pid, "org.example.Before", "Before", "before");
        const platform::ElementRef window =
            platform::accessibility().create_application(pid)->copy_element_attribute(
                platform::kFocusedWindowAttribute);
        ASSERT_TRUE(window);
        const Stamp now = now_stamp();
        const Stamp began{to_local(now.wall.instant + c.began), *now.steady + c.began};
        world().show_no_window(began);
        // A title change of the window that was active, reported late: it is no longer in front.
        send_window(window, SnapshotKind::Change);
        if (c.next_window_follows) {
            const int next = fresh_pid();
            world().add_app(next, "org.example.After", "After");
            world().add_window(next, "after");
            world().activate(next);
        }
        std::vector<std::string> heard;
        while (auto m = next_message(
                   std::chrono::milliseconds(c.tracker_hears_none && !c.next_window_follows ? 3000 : 1500))) {
            if (auto* none = std::get_if<notification::NoWindow>(&*m)) {
                EXPECT_EQ(none->at, began);
                EXPECT_GE(std::chrono::steady_clock::now() - *began.steady, kNoWindowHold);
                heard.push_back("none");
            } else if (auto* nw = std::get_if<notification::NewWindow>(&*m)) {
                heard.push_back(nw->window.title.value_or("NULL"));
            } else {
                heard.push_back("other");
            }
            if (!c.next_window_follows && !heard.empty()) break;
        }
        std::vector<std::string> expected;
        if (c.tracker_hears_none) expected.push_back("none");
        if (c.next_window_follows) expected.push_back("after");
        EXPECT_EQ(heard, expected);
    }
}

}  // namespace
}  // namespace orrely::capture::testing
