#include "platforms/macos/send_window.hpp"

#include "capture_fixture.hpp"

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
