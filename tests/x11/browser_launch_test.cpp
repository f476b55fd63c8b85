#include "platform/x11/browser_launch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orrely::x11_testing {
namespace {

namespace fs = std::filesystem;
using platform::x11::entry_with_accessibility;

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ChromiumAccessibilityEntries, TheOptionGoesAfterTheProgramOfEveryExecLine) {
    struct Case {
        const char* what;
        std::string entry;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"main entry and an action",
         "[Desktop Entry]\nName=Chromium\nExec=/usr/bin/chromium %U\nType=Application\n\n"
         "[Desktop Action new-private-window]\nExec=/usr/bin/chromium --incognito\n",
         "[Desktop Entry]\nName=Chromium\nExec=/usr/bin/chromium --force-renderer-accessibility %U\n"
         "Type=Application\n\nX-Orrely-Added=--force-renderer-accessibility\n"
         "[Desktop Action new-private-window]\nExec=/usr/bin/chromium --force-renderer-accessibility --incognito\n"},
        {"a quoted program, CRLF lines",
         "[Desktop Entry]\r\nExec=\"/opt/My Browser/chrome\" %U\r\n",
         "[Desktop Entry]\nExec=\"/opt/My Browser/chrome\" --force-renderer-accessibility %U\n"
         "X-Orrely-Added=--force-renderer-accessibility\n"},
        {"a program alone", "[Desktop Entry]\nExec=chromium\n",
         "[Desktop Entry]\nExec=chromium --force-renderer-accessibility\nX-Orrely-Added=--force-renderer-accessibility\n"},
        {"the option already there", "[Desktop Entry]\nExec=chromium --force-renderer-accessibility %U\n",
         std::nullopt},
        {"no Exec line", "[Desktop Entry]\nName=Chromium\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(entry_with_accessibility(c.entry), c.expected) << c.what;
}

// "Enable" gives the installed Chromium-family browsers a user-level entry with the option; a
// user's own entry is never touched; switching off removes only what Orrely wrote.
TEST(ChromiumAccessibilityEntries, WrittenForInstalledBrowsersAndRemovedAgain) {
    const fs::path root = fs::temp_directory_path() / ("orrely-entries-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path home = root / "home";
    const fs::path local = root / "local";
    const fs::path system = root / "system";
    for (const auto& dir : {home / "applications", local / "applications", system / "applications"})
        fs::create_directories(dir);
    std::ofstream(system / "applications" / "chromium.desktop") << "[Desktop Entry]\nExec=/usr/bin/chromium %U\n";
    std::ofstream(local / "applications" / "google-chrome.desktop") << "[Desktop Entry]\nExec=/opt/chrome %U\n";
    std::ofstream(system / "applications" / "google-chrome.desktop") << "[Desktop Entry]\nExec=/usr/bin/old %U\n";
    std::ofstream(system / "applications" / "brave-browser.desktop") << "[Desktop Entry]\nExec=brave %U\n";
    std::ofstream(system / "applications" / "firefox-esr.desktop") << "[Desktop Entry]\nExec=firefox-esr %u\n";
    const std::string own = "[Desktop Entry]\nExec=brave --my-flag %U\n";
    std::ofstream(home / "applications" / "brave-browser.desktop") << own;

    auto written = platform::x11::add_chromium_accessibility(home, {local, system});
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<fs::path>{home / "applications" / "chromium.desktop",
                                              home / "applications" / "google-chrome.desktop"}));
    EXPECT_NE(read(home / "applications" / "chromium.desktop").find("Exec=/usr/bin/chromium --force-renderer-accessibility %U"),
              std::string::npos);
    // The first data directory's entry, as the menu takes it.
    EXPECT_NE(read(home / "applications" / "google-chrome.desktop").find("Exec=/opt/chrome --force"), std::string::npos);
    EXPECT_EQ(read(home / "applications" / "brave-browser.desktop"), own);
    EXPECT_FALSE(fs::exists(home / "applications" / "firefox-esr.desktop"));

    // Asked again (a second "Enable"): the same entries, written afresh.
    EXPECT_EQ(platform::x11::add_chromium_accessibility(home, {local, system}).size(), 2U);

    EXPECT_EQ(platform::x11::remove_chromium_accessibility(home), 2);
    EXPECT_FALSE(fs::exists(home / "applications" / "chromium.desktop"));
    EXPECT_FALSE(fs::exists(home / "applications" / "google-chrome.desktop"));
    EXPECT_EQ(read(home / "applications" / "brave-browser.desktop"), own);
    EXPECT_EQ(platform::x11::remove_chromium_accessibility(home), 0);
    fs::remove_all(root);
}

// The "no page addresses" message names the browser it is about and gives the remedy that works
// for it: Chromium's menu entry only for the Chromium family (the names they register under on
// the accessibility bus); a restart for the browsers that follow the desktop's switch.
TEST(NoPagesMessage, NamesTheBrowserAndItsOwnRemedy) {
    using platform::x11::no_pages_body;
    using platform::x11::no_pages_summary;
    const struct {
        const char* application;  // as registered on the accessibility bus
        const char* summary;
        bool menu_entry;
    } cases[] = {
        {"Chromium", "Chromium shows Orrely no page addresses", true},
        {"Google Chrome", "Google Chrome shows Orrely no page addresses", true},
        {"Brave", "Brave shows Orrely no page addresses", true},
        {"epiphany", "GNOME Web shows Orrely no page addresses", false},
        {"Firefox", "Firefox shows Orrely no page addresses", false},
        {"Chromium Helper", "Chromium Helper shows Orrely no page addresses", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(no_pages_summary(c.application), c.summary);
        const std::string body = no_pages_body(c.application);
        EXPECT_EQ(body.find(platform::x11::kChromiumAccessibilityFlag) != std::string::npos, c.menu_entry)
            << c.application << ": " << body;
        EXPECT_EQ(body.find("menu entry") != std::string::npos, c.menu_entry) << c.application << ": " << body;
        EXPECT_NE(body.find("start it again"), std::string::npos) << c.application;
    }
}

}  // namespace
}  // namespace orrely::x11_testing
