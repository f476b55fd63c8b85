// The capture against Debian's Firefox ESR and Chromium on a private desktop with the desktop's
// accessibility switched on by "Enable": every span the tracker would store while the user switches
// tabs, windows and pages must carry the address of the page shown at its midpoint, or none.
#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/time.hpp"
#include "platform/x11/atspi_bus.hpp"
#include "platform/x11/atspi_status.hpp"
#include "platform/x11/browser_launch.hpp"
#include "platform/x11/browser_tab_reader.hpp"
#include "platform/x11/x11_backend.hpp"
#include "platforms/macos/capture.hpp"
#include "tracker/executor.hpp"
#include "tracker/notification.hpp"
// After the capture's headers: Xlib's macros would break them.
#include "support/capture_main_loop.hpp"
#include "support/real_browsers.hpp"

ORRELY_X11_WINDOW_HELPER_MAIN

namespace orrely::browser_testing {
namespace {

namespace fs = std::filesystem;
using testing::BrowserDesktop;
using testing::DesktopWindows;

// The desktop, "Enable" and the capture, once for the program, as in the application.
struct World {
    std::unique_ptr<BrowserDesktop> desktop;
    bool enabled = false;
    std::vector<fs::path> entries;  // what "Enable" wrote
    std::shared_ptr<platform::x11::X11Backend> backend;
    testing::MainLoopThread main_thread;

    static World& get() {
        static std::unique_ptr<World> world = [] {
            auto w = std::make_unique<World>();
            if (!testing::real_browsers_installed()) return w;
            w->desktop = BrowserDesktop::start();
            if (!w->desktop) return w;
            // The accessibility question answered "Enable", as the application's dialog does.
            platform::x11::AtspiStatusSwitch desktop_switch;
            w->enabled = desktop_switch.enable() && desktop_switch.is_enabled() == true;
            for (const auto& id : platform::x11::chromium_family_entries()) {
                const auto entry = w->desktop->home() / "data" / "applications" / id;
                if (fs::exists(entry)) w->entries.push_back(entry);
            }
            platform::x11::X11Options options;
            options.watch_sleep = false;
            w->backend = platform::x11::install_x11_backend(options);
            capture::start_capture();
            w->main_thread.start();
            return w;
        }();
        return *world;
    }

    ~World() {
        testing::end_with_the_test_result_when_the_display_goes();
        main_thread.stop();
        // "Enable" spoke over GLib's shared session-bus connection, which by default ends the
        // process when the bus goes away with the desktop.
        if (desktop) {
            if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
                g_dbus_connection_set_exit_on_close(shared, FALSE);
                g_object_unref(shared);
            }
        }
        desktop.reset();
    }
};

// A page the test showed: from `asked` (the keys sent, the window activated) the window may show
// `previous` or `page`; from `shown` (its title names the page) only `page`.
struct Step {
    Instant asked;
    Instant shown;
    std::string page;
    std::string previous;
};

// A span as the tracker stores it: consecutive snapshots of one title are one span, which takes the
// address of a later one when the first had none; a span shorter than a second is not stored, its
// time goes to the next one.
struct Span {
    tracker::Window window;
    Instant from;
    Instant to;
};

struct Tally {
    int spans = 0;
    int right = 0;
    int missing = 0;
    int wrong = 0;
    std::string details;
};

Instant now() {
    return now_utc();
}

long long ms(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A tab reader of a test's own that says soon (after 1.5 s) that a browser shows no page tree, and
// what it said.
struct NoPagesWatch {
    std::mutex mutex;
    std::condition_variable told_cv;
    std::vector<std::string> told;
    std::unique_ptr<platform::x11::BrowserTabReader> reader;

    NoPagesWatch() {
        platform::x11::BrowserTabOptions options;
        options.no_tree_after = std::chrono::milliseconds(1500);
        platform::x11::BrowserTabEvents events;
        events.no_page_tree = [this](const std::string& application) {
            std::lock_guard lock(mutex);
            told.push_back(application);
            told_cv.notify_all();
        };
        reader = std::make_unique<platform::x11::BrowserTabReader>(
            std::function<std::optional<std::string>()>{}, options, std::move(events));
    }
    // What it said within `wait` (no longer than until it says something).
    std::vector<std::string> told_within(std::chrono::seconds wait) {
        std::unique_lock lock(mutex);
        told_cv.wait_for(lock, wait, [&] { return !told.empty(); });
        return told;
    }
};

// Chromium moves the keyboard focus to its address bar a moment after Ctrl+L, later still on a busy
// machine, and keys typed before that go to the page (it then searched for what was left of an
// address). Waits, for `limit` at most, until the desktop's accessible tree shows a focused entry
// outside the pages: the address bar. (Firefox ESR shows its address bar as no focused entry.)
bool wait_address_bar_focused(std::chrono::seconds limit) {
    static std::unique_ptr<platform::x11::AtspiTree> tree;
    if (!tree || tree->closed()) {
        tree.reset();
        if (auto address = platform::x11::find_accessibility_bus([] { return std::optional<std::string>{}; }))
            tree = platform::x11::AtspiTree::connect(*address);
    }
    if (!tree) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    tree->set_limits(std::chrono::milliseconds(500), deadline);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<platform::x11::AccessibleRef> nodes;
        if (auto apps = tree->applications()) nodes = *apps;
        for (std::size_t i = 0; i < nodes.size() && i < 5000; ++i) {
            const auto role = tree->role(nodes[i]);
            if (!role || *role == ATSPI_ROLE_DOCUMENT_WEB) continue;
            if (*role == ATSPI_ROLE_ENTRY) {
                const auto states = tree->states(nodes[i]);
                if (states && ((*states >> ATSPI_STATE_FOCUSED) & 1U)) return true;
            }
            if (auto children = tree->children(nodes[i]))
                nodes.insert(nodes.end(), children->begin(), children->end());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class RealBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::real_browsers_installed())
            GTEST_SKIP() << "firefox-esr, chromium, xdotool, dbus-daemon or at-spi2-core is not installed";
        ASSERT_TRUE(world().desktop) << "the private desktop did not start";
        ASSERT_TRUE(world().enabled) << "the desktop's accessibility could not be switched on";
        windows_ = std::make_unique<DesktopWindows>(desktop().display());
    }
    void TearDown() override {
        if (world().desktop) desktop().stop_browsers();
        // What the browsers' ends still bring is not the next test's.
        while (notification::notification_channel().recv_for(std::chrono::milliseconds(500))) {
        }
    }

    static World& world() { return World::get(); }
    static BrowserDesktop& desktop() { return *world().desktop; }
    DesktopWindows& windows() { return *windows_; }

    std::string url(int n) const { return desktop().page_url(n); }
    static std::string title(int n) { return BrowserDesktop::page_title(n); }

    fs::path chromium_entry() const {
        for (const auto& e : world().entries)
            if (e.filename() == "chromium.desktop") return e;
        return {};
    }

    // Waits until the capture has said everything about what is on screen, and forgets it.
    static void settle() {
        while (notification::notification_channel().recv_for(std::chrono::milliseconds(1500))) {
        }
    }

    void begin(const std::string& page) {
        settle();
        read_early_.clear();
        steps_.clear();
        const Instant t = now();
        steps_.push_back(Step{t, t, page, page});
    }

    // Does `act`, then waits until window `w` is titled for page `n`; the page is then held.
    void step(Window w, int n, const std::function<void()>& act, std::chrono::milliseconds hold) {
        step(w, title(n), url(n), act, hold);
    }
    // The same for the page at `address`, shown in a window titled `window_title` (or that and a
    // blank and more).
    void step(Window w, const std::string& window_title, const std::string& address,
              const std::function<void()>& act, std::chrono::milliseconds hold) {
        const std::string previous = steps_.empty() ? "" : steps_.back().page;
        const Instant asked = now();
        act();
        ASSERT_TRUE(windows().wait_title(w, window_title))
            << "the window did not come to " << window_title << ", it shows \"" << windows().title(w) << "\"";
        steps_.push_back(Step{asked, now(), address, previous});
        std::this_thread::sleep_for(hold);
    }

    // Alternates window `w` between its two tabs `n` times, `shown[0]` being the one it shows now,
    // each switch held a little over a second.
    void alternate_tabs(Window w, const std::array<std::pair<std::string, std::string>, 2>& shown, int n) {
        cycle_tabs(w, {shown[1], shown[0]}, n);
    }
    // Goes `n` times to window `w`'s next tab, which shows (window title, address) `next[i]` in turn.
    void cycle_tabs(Window w, const std::vector<std::pair<std::string, std::string>>& next, int n) {
        for (int i = 0; i < n; ++i) {
            const auto& [window_title, address] = next[static_cast<std::size_t>(i) % next.size()];
            step(
                w, window_title, address, [] { BrowserDesktop::key("ctrl+Next"); },
                std::chrono::milliseconds(1200));
            if (HasFatalFailure()) return;
        }
    }

    // Alternates activation between windows `a` and `b` `n` times, `b` first.
    void alternate_windows(Window a, const std::pair<std::string, std::string>& in_a, Window b,
                           const std::pair<std::string, std::string>& in_b, int n) {
        for (int i = 0; i < n; ++i) {
            const bool to_b = i % 2 == 0;
            const Window w = to_b ? b : a;
            const auto& [window_title, address] = to_b ? in_b : in_a;
            step(
                w, window_title, address, [&] { activate(w); }, std::chrono::milliseconds(1200));
            if (HasFatalFailure()) return;
        }
    }

    // A page that changes its title and its address 100 ms apart every 1.5 s (app.html): `views`
    // of its views as they come, each compared with the address it shows from then on.
    void watch_views(Window w, const std::string& base, bool address_first, int views) {
        auto view = [&](int k) {
            return k == 0 ? base
                          : desktop().site_url("app.html?view=" + std::to_string(k) +
                                               (address_first ? "&address-first" : ""));
        };
        for (int k = 1; k <= views; ++k) {
            ASSERT_TRUE(windows().wait_title(w, "Orrely view " + std::to_string(k), std::chrono::seconds(5)))
                << "the page did not come to view " << k << ", the window shows \"" << windows().title(w)
                << "\"";
            Instant seen = now();
            // Its address changed a moment before its title.
            if (address_first) seen -= std::chrono::milliseconds(100);
            steps_.push_back(Step{seen, address_first ? seen : seen + std::chrono::milliseconds(100), view(k),
                                  view(k - 1)});
        }
        // The last view held until the next one comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }

    // Waits, for `limit` at most, until one of the capture's snapshots carries `address`; the
    // snapshots read meanwhile are kept for `judge`.
    bool wait_snapshot_with(const std::string& address, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto m = notification::notification_channel().recv_for(std::chrono::milliseconds(200));
            if (!m) continue;
            if (auto* nw = std::get_if<notification::NewWindow>(&*m)) {
                read_early_.push_back(nw->window);
                if (nw->window.url == address) return true;
            }
        }
        return false;
    }

    void activate(Window w) {
        windows().control().activate(w);
        ASSERT_TRUE(windows().control().wait_active(w));
    }

    // The spans since `begin`, judged at their midpoints; fails on any wrong address.
    Tally judge(const std::string& scenario) {
        const Instant end = now();
        std::vector<tracker::Window> snapshots = std::move(read_early_);
        read_early_.clear();
        while (auto m = notification::notification_channel().recv_for(std::chrono::milliseconds(1500))) {
            if (auto* nw = std::get_if<notification::NewWindow>(&*m)) snapshots.push_back(nw->window);
        }
        std::vector<Span> spans;
        for (auto& w : snapshots) {
            if (w.date_from.instant > end) break;
            if (!spans.empty() && spans.back().window.title == w.title) {
                auto& current = spans.back().window;
                if (!current.url && w.url && current.bundle_identifier == w.bundle_identifier)
                    current.url = w.url;
                continue;
            }
            Instant from = w.date_from.instant;
            if (!spans.empty()) {
                spans.back().to = from;
                if (from - spans.back().from < std::chrono::seconds(tracker::kMinimumSpanSeconds)) {
                    from = spans.back().from;
                    spans.pop_back();
                }
            }
            spans.push_back(Span{w, from, end});
        }
        Tally tally;
        for (const auto& span : spans) {
            const Instant from = span.from;
            const Instant mid = from + (span.to - from) / 2;
            const Step* at = nullptr;
            for (const auto& s : steps_)
                if (s.asked <= mid) at = &s;
            if (!at) continue;  // before the scenario began
            ++tally.spans;
            const bool settled = mid >= at->shown;
            const std::string line = "  " + span.window.title.value_or("(no title)") + " [" +
                                     std::to_string(ms(from - steps_.front().asked)) + " ms, " +
                                     std::to_string(ms(span.to - from)) +
                                     " ms]: " + span.window.url.value_or("(none)") + ", expected " +
                                     at->page + (settled ? "" : " or " + at->previous) + "\n";
            if (!span.window.url) {
                ++tally.missing;
                tally.details += "missing" + line;
            } else if (*span.window.url == at->page || (!settled && *span.window.url == at->previous)) {
                ++tally.right;
            } else {
                ++tally.wrong;
                tally.details += "WRONG" + line;
            }
        }
        std::printf("| %s | %d | %d | %d | %d |\n%s", scenario.c_str(), tally.spans, tally.right,
                    tally.missing, tally.wrong, tally.details.c_str());
        std::fflush(stdout);
        EXPECT_EQ(tally.wrong, 0) << scenario << "\n" << tally.details;
        return tally;
    }

    // Tab switches over the first four pages of a window showing page 1, then page changes typed
    // into the address bar (once it is seen focused, with `focus_seen`).
    void tabs_and_locations(const std::string& browser, Window w, const std::string& hint,
                            bool focus_seen = false) {
        begin(url(1));
        for (int i = 1; i <= 12; ++i) {
            const int shown = i % 4 + 1;
            step(
                w, shown, [] { BrowserDesktop::key("ctrl+Next"); }, std::chrono::milliseconds(1200));
            if (HasFatalFailure()) return;
        }
        auto tabs = judge(browser + ", 12 tab switches over 4 tabs");
        EXPECT_GE(tabs.spans, 12);

        begin(url(1));
        for (int i = 0; i < 8; ++i) {
            const int page = 10 + i;
            step(
                w, page,
                [&] {
                    BrowserDesktop::key("ctrl+l");
                    if (focus_seen && !wait_address_bar_focused(std::chrono::seconds(20)))
                        std::printf("the address bar was not seen focused; typing anyway\n");
                    BrowserDesktop::type(url(page));
                    BrowserDesktop::key("Return");
                },
                std::chrono::milliseconds(1200));
            if (HasFatalFailure()) return;
        }
        auto locations = judge(browser + ", 8 location changes" + hint);
        EXPECT_GE(locations.spans, 8);
    }

    std::unique_ptr<DesktopWindows> windows_;
    std::vector<Step> steps_;
    std::vector<tracker::Window> read_early_;  // snapshots since `begin` that `judge` has not read yet
};

TEST_F(RealBrowserTest, FirefoxTabsWindowsAndLocations) {
    std::vector<std::string> urls;
    for (int i = 1; i <= 4; ++i) urls.push_back(url(i));
    ASSERT_GT(desktop().start_firefox(urls), 0);
    const Window first = windows().wait_titled(title(1), std::chrono::seconds(60));
    ASSERT_NE(first, None) << "Firefox showed no window";
    activate(first);
    tabs_and_locations("Firefox", first, "");
    if (HasFatalFailure()) return;

    // A second window; the two alternated.
    ASSERT_TRUE(desktop().firefox_window(url(20)));
    // Where the location changes left the first window: page 17.
    const Window second = windows().wait_titled(title(20), std::chrono::seconds(30), first);
    ASSERT_NE(second, None);
    activate(second);
    begin(url(20));
    for (int i = 0; i < 8; ++i) {
        const bool to_first = i % 2 == 0;
        const Window w = to_first ? first : second;
        step(
            w, to_first ? 17 : 20, [&] { activate(w); }, std::chrono::milliseconds(1200));
        if (HasFatalFailure()) return;
    }
    auto two = judge("Firefox, 2 windows alternated");
    EXPECT_GE(two.spans, 8);
}

TEST_F(RealBrowserTest, ChromiumFromTheEntryEnableWroteTabsWindowsAndLocations) {
    const fs::path entry = chromium_entry();
    ASSERT_FALSE(entry.empty()) << "\"Enable\" wrote no menu entry for Chromium";
    const auto exec = BrowserDesktop::exec_of(entry);
    ASSERT_NE(std::find(exec.begin(), exec.end(), platform::x11::kChromiumAccessibilityFlag), exec.end())
        << "the entry does not start Chromium with its accessibility option";

    std::vector<std::string> urls;
    for (int i = 1; i <= 4; ++i) urls.push_back(url(i));
    ASSERT_GT(desktop().start_chromium(entry, urls), 0);
    const Window first = windows().wait_titled(title(1), std::chrono::seconds(60));
    ASSERT_NE(first, None) << "Chromium showed no window";
    activate(first);
    tabs_and_locations("Chromium (from its menu entry)", first, "", true);
    if (HasFatalFailure()) return;

    // A new window: its first span gets its address, though its page tree comes after it shows.
    begin(url(17));
    const Instant asked = now();
    ASSERT_TRUE(desktop().chromium_window(entry, {url(21)}));
    const Window second = windows().wait_titled(title(21), std::chrono::seconds(30), first);
    ASSERT_NE(second, None);
    steps_.push_back(Step{asked, now(), url(21), url(17)});
    ASSERT_TRUE(windows().control().wait_active(second));
    const auto active = std::chrono::steady_clock::now();
    // Chromium builds the new window's page tree some time after the window shows, later still on a
    // busy machine: the window stays in front until the capture has read its address (and at least
    // 2.5 s), so that its span is judged on the address rather than on how soon the tree came.
    ASSERT_TRUE(wait_snapshot_with(url(21), std::chrono::seconds(60)))
        << "no snapshot of the new window carried its address within a minute";
    std::this_thread::sleep_until(active + std::chrono::milliseconds(2500));
    for (int i = 0; i < 8; ++i) {
        const bool to_first = i % 2 == 0;
        const Window w = to_first ? first : second;
        step(
            w, to_first ? 17 : 21, [&] { activate(w); }, std::chrono::milliseconds(1200));
        if (HasFatalFailure()) return;
    }
    auto two = judge("Chromium (from its menu entry), a new window, then 2 windows alternated");
    EXPECT_GE(two.spans, 9);
    EXPECT_EQ(two.missing, 0);
}

TEST_F(RealBrowserTest, FirefoxAndChromiumAlternated) {
    const fs::path entry = chromium_entry();
    ASSERT_FALSE(entry.empty());
    ASSERT_GT(desktop().start_firefox({url(5)}), 0);
    const Window fox = windows().wait_titled(title(5), std::chrono::seconds(60));
    ASSERT_NE(fox, None);
    ASSERT_GT(desktop().start_chromium(entry, {url(6)}), 0);
    const Window chrome = windows().wait_titled(title(6), std::chrono::seconds(60));
    ASSERT_NE(chrome, None);
    activate(fox);
    begin(url(5));
    for (int i = 0; i < 16; ++i) {
        const bool to_chrome = i % 2 == 0;
        const Window w = to_chrome ? chrome : fox;
        step(
            w, to_chrome ? 6 : 5, [&] { activate(w); }, std::chrono::milliseconds(1200));
        if (HasFatalFailure()) return;
    }
    auto both = judge("Firefox and Chromium alternated");
    EXPECT_GE(both.spans, 16);
    EXPECT_EQ(both.missing, 0);
}

// Chromium started the way it was before "Enable" (the system's entry) keeps its pages to itself:
// no address, never another window's, and the user is told once.
TEST_F(RealBrowserTest, ChromiumWithoutItsOptionShowsNoPagesAndIsNoticed) {
    const fs::path system_entry = "/usr/share/applications/chromium.desktop";
    ASSERT_TRUE(fs::exists(system_entry));
    ASSERT_GT(desktop().start_chromium(system_entry, {url(7)}), 0);
    const Window w = windows().wait_titled(title(7), std::chrono::seconds(60));
    ASSERT_NE(w, None);
    activate(w);
    begin(url(7));
    step(
        w, 8,
        [&] {
            BrowserDesktop::key("ctrl+l");
            BrowserDesktop::type(url(8));
            BrowserDesktop::key("Return");
        },
        std::chrono::milliseconds(1000));
    auto plain = judge("Chromium (system entry, as before Enable)");
    EXPECT_EQ(plain.right, 0);

    NoPagesWatch watch;
    EXPECT_EQ(watch.reader->read(0, w, windows().title(w), false), std::nullopt);
    const auto told = watch.told_within(std::chrono::seconds(20));
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told.front(), "Chromium");
    EXPECT_EQ(platform::x11::no_pages_summary(told.front()), "Chromium shows Orrely no page addresses");
    EXPECT_NE(platform::x11::no_pages_body(told.front()).find(platform::x11::kChromiumAccessibilityFlag),
              std::string::npos);
}

// The processes descended from `root` whose name begins with `name` (as /proc/PID/comm tells, 15
// characters at most).
std::vector<pid_t> descendants_named(pid_t root, const std::string& name) {
    std::vector<std::pair<pid_t, pid_t>> parent_of;  // pid, parent
    std::vector<std::pair<pid_t, std::string>> names;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid_text = entry.path().filename().string();
        if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t pid = std::stoi(pid_text);
        parent_of.emplace_back(pid, parent);
        names.emplace_back(pid, line.substr(line.find('(') + 1, close - line.find('(') - 1));
    }
    std::vector<pid_t> found;
    for (const auto& [pid, comm] : names) {
        if (comm.rfind(name, 0) != 0) continue;
        for (pid_t p = pid; p > 1;) {
            auto it =
                std::find_if(parent_of.begin(), parent_of.end(), [&](const auto& e) { return e.first == p; });
            if (it == parent_of.end()) break;
            if (it->second == root) {
                found.push_back(pid);
                break;
            }
            p = it->second;
        }
    }
    return found;
}

// GNOME Web whose page process is stopped (SIGSTOP; a busy page process is as slow to answer):
// its window's page tree is there, only late, and GNOME Web is never told to start again, nor
// given Chromium's remedy. Once the process goes on, its address is read.
TEST_F(RealBrowserTest, GnomeWebWithItsPageProcessStoppedIsNotToldToRestart) {
    if (!BrowserDesktop::epiphany_installed()) GTEST_SKIP() << "epiphany-browser is not installed";
    const pid_t browser = desktop().start_epiphany({url(9)});
    ASSERT_GT(browser, 0);
    const Window w = windows().wait_titled(title(9), std::chrono::seconds(60));
    ASSERT_NE(w, None) << "GNOME Web showed no window";
    activate(w);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto pages = descendants_named(browser, "WebKitWebProces");
    ASSERT_FALSE(pages.empty()) << "GNOME Web's page process was not found";
    for (pid_t p : pages) ::kill(p, SIGSTOP);

    {
        NoPagesWatch watch;
        EXPECT_EQ(watch.reader->read(0, w, windows().title(w), false), std::nullopt);
        // The window is followed for its address meanwhile, every walk going unanswered.
        const auto told = watch.told_within(std::chrono::seconds(8));
        EXPECT_TRUE(told.empty()) << "told: " << told.front() << ": "
                                  << platform::x11::no_pages_body(told.front());
        for (pid_t p : pages) ::kill(p, SIGCONT);
        std::optional<std::string> address;
        for (int i = 0; i < 50 && !address; ++i) {
            address = watch.reader->read(0, w, windows().title(w), false);
            if (!address) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(address, url(9));
    }
    for (pid_t p : pages) ::kill(p, SIGCONT);
}

constexpr const char* kFox = " \u2014 Mozilla Firefox";
constexpr const char* kFoxPrivate = " \u2014 Mozilla Firefox Private Browsing";
constexpr const char* kChrome = " - Chromium";

// Tabs titled "News" and "News today" (the one's title begins with the other's, and the previous
// tab still answers "showing" at a switch), a page without a title (its window names no page: its
// spans carry no address rather than another's), and a private window.
TEST_F(RealBrowserTest, FirefoxTitlesThatBeginWithAnotherTabsUntitledPagesAndAPrivateWindow) {
    const std::string news = desktop().site_url("news.html");
    const std::string today = desktop().site_url("news-today.html");
    ASSERT_GT(desktop().start_firefox({news, today}), 0);
    const Window w = windows().wait_titled(std::string("News") + kFox, std::chrono::seconds(60));
    ASSERT_NE(w, None) << "Firefox showed no window";
    activate(w);
    begin(news);
    alternate_tabs(w, {{{std::string("News") + kFox, news}, {std::string("News today") + kFox, today}}}, 8);
    if (HasFatalFailure()) return;
    auto prefix = judge("Firefox: tab \"News\" then tab \"News today\", alternated");
    EXPECT_GE(prefix.spans, 8);
    EXPECT_EQ(prefix.missing, 0);

    const std::string untitled = desktop().site_url("untitled-1.html");
    ASSERT_TRUE(desktop().firefox_window(untitled));
    const Window bare = windows().wait_titled("Mozilla Firefox", std::chrono::seconds(30), w);
    ASSERT_NE(bare, None);
    activate(bare);
    begin(untitled);
    alternate_windows(bare, {"Mozilla Firefox", untitled}, w, {std::string("News") + kFox, news}, 6);
    if (HasFatalFailure()) return;
    auto nameless =
        judge("Firefox: an untitled page (window \"Mozilla Firefox\") and a titled one, alternated");
    EXPECT_GE(nameless.spans, 6);

    ASSERT_TRUE(desktop().firefox_private_window(today));
    const Window secret =
        windows().wait_titled(std::string("News today") + kFoxPrivate, std::chrono::seconds(30));
    ASSERT_NE(secret, None);
    activate(w);
    begin(news);
    alternate_windows(w, {std::string("News") + kFox, news}, secret,
                      {std::string("News today") + kFoxPrivate, today}, 4);
    if (HasFatalFailure()) return;
    auto private_window = judge("Firefox: a private window and another alternated");
    EXPECT_GE(private_window.spans, 4);
    EXPECT_EQ(private_window.missing, 0);
}

// The same titles and untitled pages in Chromium, then every other kind of window a user opens:
// incognito (its frame is named "... (Incognito)"), another profile's (once there are two profiles
// every frame bears its profile's name) and an app window (titled by its page alone).
TEST_F(RealBrowserTest, ChromiumTitlesThatBeginWithAnotherTabsUntitledPagesAndEveryKindOfWindow) {
    const fs::path entry = chromium_entry();
    ASSERT_FALSE(entry.empty());
    const std::string news = desktop().site_url("news.html");
    const std::string today = desktop().site_url("news-today.html");
    ASSERT_GT(desktop().start_chromium(entry, {news, today}), 0);
    const Window w = windows().wait_titled(std::string("News") + kChrome, std::chrono::seconds(60));
    ASSERT_NE(w, None) << "Chromium showed no window";
    activate(w);
    begin(news);
    alternate_tabs(w, {{{std::string("News") + kChrome, news}, {std::string("News today") + kChrome, today}}},
                   8);
    if (HasFatalFailure()) return;
    auto prefix = judge("Chromium: tab \"News\" then tab \"News today\", alternated");
    EXPECT_GE(prefix.spans, 8);
    EXPECT_EQ(prefix.missing, 0);

    // Two pages without a title on one host, tabs of a window of their own.
    const std::string first = desktop().site_url("untitled-1.html");
    const std::string second = desktop().site_url("untitled-2.html");
    const std::string first_title = desktop().shown_address("untitled-1.html") + kChrome;
    const std::string second_title = desktop().shown_address("untitled-2.html") + kChrome;
    ASSERT_TRUE(desktop().chromium_window(entry, {first, second}));
    const Window bare = windows().wait_titled(first_title, std::chrono::seconds(30), w);
    ASSERT_NE(bare, None);
    ASSERT_TRUE(windows().control().wait_active(bare));
    begin(first);
    alternate_tabs(bare, {{{first_title, first}, {second_title, second}}}, 8);
    if (HasFatalFailure()) return;
    auto nameless = judge("Chromium: two untitled pages on one host, alternated");
    EXPECT_GE(nameless.spans, 8);
    EXPECT_EQ(nameless.missing, 0);

    // An incognito window: tab switches in it.
    ASSERT_TRUE(desktop().chromium_window(entry, {url(1), url(2)}, {"--incognito"}));
    const Window incognito = windows().wait_titled(title(1), std::chrono::seconds(30));
    ASSERT_NE(incognito, None);
    ASSERT_TRUE(windows().control().wait_active(incognito));
    begin(url(1));
    alternate_tabs(incognito, {{{title(1), url(1)}, {title(2), url(2)}}}, 8);
    if (HasFatalFailure()) return;
    auto secret = judge("Chromium: an incognito window, and tab switches in it");
    EXPECT_GE(secret.spans, 8);
    EXPECT_EQ(secret.missing, 0);

    // A second profile's window, alternated with the first profile's.
    ASSERT_TRUE(desktop().chromium_window(entry, {url(3)}, {"--profile-directory=Profile 2"}));
    const Window other = windows().wait_titled(title(3), std::chrono::seconds(30));
    ASSERT_NE(other, None);
    activate(w);
    begin(news);
    alternate_windows(w, {std::string("News") + kChrome, news}, other, {title(3), url(3)}, 4);
    if (HasFatalFailure()) return;
    auto profile = judge("Chromium: a second profile's window (--profile-directory)");
    EXPECT_GE(profile.spans, 4);
    EXPECT_EQ(profile.missing, 0);

    // An app window, titled by its page alone.
    ASSERT_TRUE(desktop().chromium_window(entry, {}, {"--app=" + url(4)}));
    const Window app = windows().wait_titled(title(4), std::chrono::seconds(30));
    ASSERT_NE(app, None);
    EXPECT_EQ(windows().title(app), title(4));
    activate(w);
    begin(news);
    alternate_windows(w, {std::string("News") + kChrome, news}, app, {title(4), url(4)}, 4);
    if (HasFatalFailure()) return;
    auto app_window = judge("Chromium: an app window (--app=URL, titled by the page alone)");
    EXPECT_GE(app_window.spans, 4);
    EXPECT_EQ(app_window.missing, 0);
}

// A guest window (its frame is named "... - Chromium (Guest)", its window title has no "(Guest)")
// beside an ordinary window whose page has the same title at another address: each window's spans
// carry its own page's address, never the other's. Then the guest window goes to a page of a
// title of its own: the address read under the shared title never answers for it.
TEST_F(RealBrowserTest, ChromiumGuestWindowBesideANormalWindowOfOneTitle) {
    const fs::path entry = chromium_entry();
    ASSERT_FALSE(entry.empty());
    // Whatever the end, the next test's Chromium starts with its pages, not the profile chooser
    // that follows a guest session.
    struct Forget {
        ~Forget() {
            desktop().stop_browsers();
            desktop().forget_chromium_profiles();
        }
    } forget;
    const std::string shared = std::string(testing::PageSite::kSharedTitle) + kChrome;
    const std::string normal_page = desktop().site_url("shared-1.html");
    const std::string guest_page = desktop().site_url("shared-2.html");
    ASSERT_GT(desktop().start_chromium(entry, {normal_page}), 0);
    const Window normal = windows().wait_titled(shared, std::chrono::seconds(60));
    ASSERT_NE(normal, None) << "Chromium showed no window";
    ASSERT_TRUE(desktop().chromium_window(entry, {guest_page}, {"--guest"}));
    const Window guest = windows().wait_titled(shared, std::chrono::seconds(30), normal);
    ASSERT_NE(guest, None) << "Chromium showed no guest window";
    // A window of another title between the two: windows of one title in a row are one span.
    ASSERT_TRUE(desktop().chromium_window(entry, {url(1)}));
    const Window other = windows().wait_titled(title(1), std::chrono::seconds(30));
    ASSERT_NE(other, None);
    activate(other);
    begin(url(1));
    const std::pair<Window, std::pair<std::string, std::string>> order[] = {{guest, {shared, guest_page}},
                                                                            {other, {title(1), url(1)}},
                                                                            {normal, {shared, normal_page}},
                                                                            {other, {title(1), url(1)}}};
    for (int i = 0; i < 12; ++i) {
        const auto& [w, shown] = order[i % 4];
        step(
            w, shown.first, shown.second, [&] { activate(w); }, std::chrono::milliseconds(1200));
        if (HasFatalFailure()) return;
    }
    auto one_title = judge("Chromium: a guest window and a normal window whose pages have one title");
    EXPECT_GE(one_title.spans, 12);
    EXPECT_EQ(one_title.missing, 0);

    // The guest window, having shown the shared title, now shows a page of its own title.
    const std::string own = desktop().site_url("guest.html");
    const std::string own_title = std::string(testing::PageSite::kGuestTitle) + kChrome;
    activate(guest);
    begin(guest_page);
    step(
        guest, own_title, own,
        [&] {
            BrowserDesktop::key("ctrl+l");
            BrowserDesktop::type(own);
            BrowserDesktop::key("Return");
        },
        std::chrono::milliseconds(1200));
    if (HasFatalFailure()) return;
    alternate_windows(guest, {own_title, own}, normal, {shared, normal_page}, 6);
    if (HasFatalFailure()) return;
    auto own_one = judge("Chromium: the guest window with a title of its own, after the shared one");
    EXPECT_GE(own_one.spans, 6);
    EXPECT_EQ(own_one.missing, 0);
}

// Right-to-left titles: Chromium wraps its window title in direction marks (U+200E U+202B ...
// U+202C U+200E), which its frame's and page's names do not have; Firefox writes them plain.
TEST_F(RealBrowserTest, RightToLeftTitlesInChromiumAndFirefox) {
    const fs::path entry = chromium_entry();
    ASSERT_FALSE(entry.empty());
    const std::string hebrew = desktop().site_url("hebrew.html");
    const std::string arabic = desktop().site_url("arabic.html");
    const std::string he = testing::PageSite::kHebrewTitle;
    const std::string ar = testing::PageSite::kArabicTitle;
    const std::string marks = "\u200e\u202b";

    ASSERT_GT(desktop().start_chromium(entry, {hebrew, url(1), arabic}), 0);
    const Window chrome = windows().wait_titled(marks + he, std::chrono::seconds(60));
    ASSERT_NE(chrome, None) << "Chromium showed no window titled in direction marks";
    activate(chrome);
    begin(hebrew);
    cycle_tabs(chrome, {{title(1), url(1)}, {marks + ar, arabic}, {marks + he, hebrew}}, 6);
    if (HasFatalFailure()) return;
    auto in_chromium = judge("Chromium: right-to-left titles (Hebrew, Arabic) and another tab");
    EXPECT_GE(in_chromium.spans, 6);
    EXPECT_EQ(in_chromium.missing, 0);
    desktop().stop_browsers();

    ASSERT_GT(desktop().start_firefox({hebrew, url(1), arabic}), 0);
    const Window fox = windows().wait_titled(he, std::chrono::seconds(60));
    ASSERT_NE(fox, None) << "Firefox showed no window";
    activate(fox);
    begin(hebrew);
    cycle_tabs(fox, {{title(1), url(1)}, {ar, arabic}, {he, hebrew}}, 6);
    if (HasFatalFailure()) return;
    auto in_firefox = judge("Firefox: right-to-left titles (Hebrew, Arabic) and another tab");
    EXPECT_GE(in_firefox.spans, 6);
    EXPECT_EQ(in_firefox.missing, 0);
}

// Titles longer than each browser's window title holds, beside a tab of a short title: Firefox
// keeps the first 256 characters, Chromium the first 4096, GNOME Web the first 511 and an ellipsis.
TEST_F(RealBrowserTest, TitlesLongerThanEachBrowsersCut) {
    const fs::path entry = chromium_entry();
    ASSERT_FALSE(entry.empty());
    using testing::PageSite;
    const struct {
        const char* browser;
        int length;
        std::string window_title;  // what the window is titled while the long page shows
    } browsers[] = {
        {"Firefox", 370, PageSite::long_title(370).substr(0, 256)},
        {"Chromium", 5000, PageSite::long_title(5000).substr(0, 4096)},
        {"GNOME Web", 600, PageSite::long_title(600).substr(0, 511) + "\u2026"},
    };
    for (const auto& b : browsers) {
        const std::string long_page = desktop().site_url(PageSite::long_page(b.length));
        const std::string browser = b.browser;
        std::vector<std::string> tabs{long_page, url(2)};
        if (browser == "GNOME Web") {
            if (!BrowserDesktop::epiphany_installed()) continue;
            // GNOME Web shows the last of its tabs.
            std::swap(tabs[0], tabs[1]);
            ASSERT_GT(desktop().start_epiphany(tabs), 0);
        } else if (browser == "Firefox") {
            ASSERT_GT(desktop().start_firefox(tabs), 0);
        } else {
            ASSERT_GT(desktop().start_chromium(entry, tabs), 0);
        }
        const Window w = windows().wait_titled(b.window_title, std::chrono::seconds(60));
        ASSERT_NE(w, None) << browser << " showed no window of the cut title";
        activate(w);
        begin(long_page);
        for (int i = 0; i < 6; ++i) {
            const bool to_short = i % 2 == 0;
            // GNOME Web does not wrap around from its last tab: back to the short page, on again.
            const char* keys = browser != "GNOME Web" ? "ctrl+Next" : to_short ? "ctrl+Prior" : "ctrl+Next";
            step(
                w, to_short ? title(2) : b.window_title, to_short ? url(2) : long_page,
                [&] { BrowserDesktop::key(keys); }, std::chrono::milliseconds(1200));
            if (HasFatalFailure()) return;
        }
        auto tally = judge(browser + ": a page title of " + std::to_string(b.length) +
                           " characters and a short one, alternated");
        EXPECT_GE(tally.spans, 6);
        EXPECT_EQ(tally.missing, 0);
        desktop().stop_browsers();
    }
}

// A page that changes its title 100 ms before its address, as single-page applications do, and one
// that changes them the other way round: no span carries the address its page had before.
TEST_F(RealBrowserTest, PagesThatRetitleBeforeOrAfterTheirAddress) {
    const fs::path entry = chromium_entry();
    ASSERT_FALSE(entry.empty());
    ASSERT_GT(desktop().start_firefox({url(1)}), 0);
    const Window fox = windows().wait_titled(title(1), std::chrono::seconds(60));
    ASSERT_NE(fox, None);
    ASSERT_GT(desktop().start_chromium(entry, {url(2)}), 0);
    const Window chrome = windows().wait_titled(title(2), std::chrono::seconds(60));
    ASSERT_NE(chrome, None);
    const struct {
        const char* browser;
        Window w;
        int page;
    } browsers[] = {{"Firefox", fox, 1}, {"Chromium", chrome, 2}};
    for (const auto& b : browsers) {
        activate(b.w);
        for (const bool address_first : {false, true}) {
            const std::string base =
                desktop().site_url(address_first ? "app.html?address-first" : "app.html");
            begin(url(b.page));
            step(
                b.w, "Orrely view 0", base,
                [&] {
                    BrowserDesktop::key("ctrl+l");
                    BrowserDesktop::type(base);
                    BrowserDesktop::key("Return");
                },
                std::chrono::milliseconds(0));
            if (HasFatalFailure()) return;
            watch_views(b.w, base, address_first, 6);
            if (HasFatalFailure()) return;
            auto views = judge(std::string(b.browser) + ": a page that sets its " +
                               (address_first ? "address, then 100 ms later its title"
                                              : "title, then 100 ms later its address"));
            EXPECT_GE(views.spans, 7);
            EXPECT_EQ(views.missing, 0);
        }
    }
}

// GNOME Web keeps each page in a process of its own: tab switches, typed addresses and two windows.
TEST_F(RealBrowserTest, GnomeWebTabsLocationsAndWindows) {
    if (!BrowserDesktop::epiphany_installed()) GTEST_SKIP() << "epiphany-browser is not installed";
    ASSERT_GT(desktop().start_epiphany({url(1), url(2), url(3)}), 0);
    const Window w = windows().wait_titled(title(3), std::chrono::seconds(60));
    ASSERT_NE(w, None) << "GNOME Web showed no window";
    activate(w);
    begin(url(3));
    // The tabs one by one to the first and back.
    const struct {
        int page;
        const char* keys;
    } switches[] = {
        {2, "ctrl+Prior"}, {1, "ctrl+Prior"}, {2, "ctrl+Next"}, {3, "ctrl+Next"}, {2, "ctrl+Prior"}};
    for (const auto& s : switches) {
        step(
            w, s.page, [&] { BrowserDesktop::key(s.keys); }, std::chrono::milliseconds(1200));
        if (HasFatalFailure()) return;
    }
    for (int n : {10, 11}) {
        step(
            w, title(n), url(n),
            [&] {
                BrowserDesktop::key("ctrl+l");
                BrowserDesktop::type(url(n));
                BrowserDesktop::key("Return");
            },
            std::chrono::milliseconds(1200));
        if (HasFatalFailure()) return;
    }
    auto tabs = judge("GNOME Web: tab switches and typed addresses");
    EXPECT_GE(tabs.spans, 7);
    EXPECT_EQ(tabs.missing, 0);

    // A second window, opened as a user does (another process on the same profile would be a
    // browser of its own).
    BrowserDesktop::key("ctrl+n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    BrowserDesktop::key("ctrl+l");
    BrowserDesktop::type(url(20));
    BrowserDesktop::key("Return");
    const Window second = windows().wait_titled(title(20), std::chrono::seconds(30), w);
    ASSERT_NE(second, None);
    activate(w);
    begin(url(11));
    alternate_windows(w, {title(11), url(11)}, second, {title(20), url(20)}, 4);
    if (HasFatalFailure()) return;
    auto two = judge("GNOME Web: two windows alternated");
    EXPECT_GE(two.spans, 4);
    EXPECT_EQ(two.missing, 0);
}

}  // namespace
}  // namespace orrely::browser_testing
