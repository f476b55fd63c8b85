// Firefox ESR as a native Wayland client of GNOME Shell, with the desktop's accessibility switched
// on as "Enable" does: the capture reads its pages' addresses through the accessibility bus, with
// no X server in the way.
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "gnome_fixture.hpp"
#include "platform/x11/atspi_status.hpp"
#include "support/page_site.hpp"

namespace orrely::gnome_testing {
namespace {

constexpr const char* kFirefox = "/usr/bin/firefox-esr";
constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kFox = " \u2014 Mozilla Firefox";

class GnomeBrowserTest : public GnomeCaptureTest {
  protected:
    void SetUp() override {
        GnomeCaptureTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (::access(kFirefox, X_OK) != 0) GTEST_SKIP() << "firefox-esr is not installed";
        platform::x11::AtspiStatusSwitch accessibility;
        ASSERT_TRUE(accessibility.enable()) << "the desktop's accessibility could not be switched on";
        site_ = testing::PageSite::start(world().shell->runtime_dir() / "site");
        ASSERT_TRUE(site_) << "the pages are not served";
    }
    void TearDown() override {
        for (pid_t pid : browsers_) testing::stop_process(pid);
        browsers_.clear();
        site_.reset();
        settle();
    }

    // Firefox on the Shell's Wayland display only (no X server to fall back to), `urls` in tabs of
    // its running window or of a new one.
    bool firefox(const std::vector<std::string>& urls) {
        std::vector<std::string> argv{
            kFirefox, "--profile",
            testing::firefox_profile(world().shell->runtime_dir() / "firefox").string()};
        argv.insert(argv.end(), urls.begin(), urls.end());
        const pid_t pid = testing::spawn_process(
            argv, {"MOZ_ENABLE_WAYLAND=1", "GDK_BACKEND=wayland",
                   "DISPLAY=", std::string("WAYLAND_DISPLAY=") + testing::GnomeShellSession::kWaylandName,
                   "MOZ_CRASHREPORTER_DISABLE=1"});
        if (pid <= 0) return false;
        browsers_.push_back(pid);
        return true;
    }

    // Chromium on the Shell's Wayland display, with the option "Enable" adds to its menu entry.
    bool chromium(const std::string& url) {
        const pid_t pid = testing::spawn_process(
            {kChromium, "--ozone-platform=wayland", "--force-renderer-accessibility", "--no-sandbox",
             "--no-first-run", "--no-default-browser-check", "--password-store=basic", "--disable-gpu",
             "--user-data-dir=" + (world().shell->runtime_dir() / "chromium").string(), url},
            {"DISPLAY=", std::string("WAYLAND_DISPLAY=") + testing::GnomeShellSession::kWaylandName});
        if (pid <= 0) return false;
        browsers_.push_back(pid);
        return true;
    }

    // A page that changes its title 100 ms before its address, as single-page applications do,
    // then one that changes them the other way round, in the browser `start` starts (or hands the
    // page to, as a new tab), whose windows are titled with `suffix`: each snapshot of the window
    // carries the address of the view its title names, never the one before.
    void retitled_pages(const std::string& browser, const std::string& suffix,
                        const std::function<bool(const std::string&)>& start) {
        for (const bool address_first : {false, true}) {
            const std::string query = address_first ? "address-first" : "";
            const std::string base =
                site_->site_url("app.html?wait=4000" + (query.empty() ? "" : "&" + query));
            // The first run starts the browser, the second opens the page in a new tab of its window.
            ASSERT_TRUE(start(base));
            const std::string first_title = "Orrely view 0" + suffix;
            bool active = false;
            for (int i = 0; i < 4 && !active; ++i) active = activate(first_title);
            ASSERT_TRUE(active) << browser << " showed no window titled " << first_title;

            auto view = [&](int k) {
                return site_->site_url("app.html?view=" + std::to_string(k) +
                                       (query.empty() ? "" : "&" + query));
            };
            int right = 0;
            int missing = 0;
            int wrong = 0;
            int views = 0;
            std::string details;
            std::string seen;
            // Until the last view (6) has been seen, and its late reports with it.
            for (auto w = next_window(std::chrono::seconds(15)); w;
                 w = next_window(std::chrono::seconds(8))) {
                const std::string title = w->title.value_or("");
                seen += "  " + title + ": " + w->url.value_or("(none)") + "\n";
                int k = -1;
                if (std::sscanf(title.c_str(), "Orrely view %d", &k) != 1 ||
                    title != "Orrely view " + std::to_string(k) + suffix)
                    continue;
                if (k == 0) continue;  // shown before it had the focus: the address then may be either
                ++views;
                const std::string line =
                    "  " + title + ": " + w->url.value_or("(none)") + ", expected " + view(k) + "\n";
                if (!w->url) {
                    ++missing;
                    details += "missing" + line;
                } else if (*w->url == view(k)) {
                    ++right;
                } else {
                    ++wrong;
                    details += "WRONG" + line;
                }
                if (k == 6) break;
            }
            std::printf(
                "| %s (native Wayland, GNOME Shell): a page that sets its %s | %d | %d | %d | %d |\n%s",
                browser.c_str(),
                address_first ? "address, then 100 ms later its title"
                              : "title, then 100 ms later its address",
                views, right, missing, wrong, details.c_str());
            std::fflush(stdout);
            EXPECT_EQ(views, 6) << seen;
            EXPECT_EQ(wrong, 0) << details;
            EXPECT_EQ(missing, 0) << details;
            settle();
        }
    }

    std::unique_ptr<testing::PageSite> site_;
    std::vector<pid_t> browsers_;
};

TEST_F(GnomeBrowserTest, NativeFirefoxPagesThatRetitleBeforeOrAfterTheirAddress) {
    retitled_pages("Firefox", kFox, [this](const std::string& url) { return firefox({url}); });
}

TEST_F(GnomeBrowserTest, NativeChromiumPagesThatRetitleBeforeOrAfterTheirAddress) {
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    retitled_pages("Chromium", " - Chromium", [this](const std::string& url) { return chromium(url); });
}

}  // namespace
}  // namespace orrely::gnome_testing
