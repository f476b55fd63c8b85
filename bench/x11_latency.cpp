// Measures how long a change on the X server takes to reach the tracker's channel as a NewWindow
// message: a title change of the observed window (X event -> main context -> observer thread ->
// snapshot) and an activation of another process's window (which includes the window manager's
// own handling of the request). Then, with a program standing for a browser on a private
// accessibility bus (70 toolbar buttons before its pages, as many nodes as a browser window has),
// the time to read a window's tab address: cold (a walk from the application down) and along the
// path remembered for the window, and an activation of the browser until its snapshot with the
// address arrives. Runs its own Xvfb and openbox.
//
//   x11_latency [rounds]
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/browser_tab_reader.hpp"
#include "platform/x11/window_properties.hpp"
#include "platform/x11/x11_backend.hpp"
#include "platforms/macos/capture.hpp"
#include "support/fake_browser.hpp"
#include "support/x11_window_helper.hpp"
#include "support/xvfb_session.hpp"
#include "tracker/notification.hpp"

ORRELY_X11_WINDOW_HELPER_MAIN

namespace {

using Clock = std::chrono::steady_clock;
using orrely::testing::HelperProcess;
using orrely::testing::XControl;

// Waits for the snapshot carrying `title`; nothing after two seconds without it.
std::optional<orrely::tracker::Window> snapshot_titled(const std::string& title) {
    for (;;) {
        auto message = orrely::notification::notification_channel().recv_for(std::chrono::seconds(2));
        if (!message) return std::nullopt;
        if (auto* nw = std::get_if<orrely::notification::NewWindow>(&*message);
            nw && nw->window.title == title)
            return nw->window;
    }
}

bool wait_for_title(const std::string& title) {
    return snapshot_titled(title).has_value();
}

void report(const char* what, std::vector<double> micros) {
    if (micros.empty()) {
        std::printf("%-34s no samples\n", what);
        return;
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
        return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    std::printf("%-34s n=%zu  min %.0f  median %.0f  p95 %.0f  max %.0f  (microseconds)\n", what,
                micros.size(), micros.front(), at(0.5), at(0.95), micros.back());
}

double micros_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    auto home = std::filesystem::temp_directory_path() / ("orrely-x11-latency-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

    auto session = orrely::testing::XvfbSession::start();
    if (!session) {
        std::fprintf(stderr, "x11_latency: Xvfb and openbox are needed\n");
        return 77;
    }
    ::setenv("DISPLAY", session->display().c_str(), 1);
    // The window manager has read the system's data directories (its themes); the capture's
    // desktop-file lookup sees only ours, where the stand-in browser is the browser it says it is.
    std::filesystem::create_directories(home / "data" / "applications");
    std::ofstream(home / "data" / "applications" / "org.mozilla.firefox.desktop")
        << "[Desktop Entry]\nType=Application\nName=Firefox\nExec=true\n";
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (home / "data").c_str(), 1);
    orrely::platform::x11::X11Options options;
    options.watch_sleep = false;
    auto backend = orrely::platform::install_x11_backend(options);
    orrely::capture::start_capture();
    std::atomic<bool> stopping{false};
    std::thread main_thread([&stopping] {
        while (!stopping.load()) g_main_context_iteration(nullptr, TRUE);
    });

    XControl control(session->display());
    // Each new window is let settle (the window manager activates it) before the next one.
    HelperProcess second(session->display(), {{"second", "second", "Second", true}});
    control.wait_active(second.windows()[0], 100);
    HelperProcess first(session->display(), {{"first 0", "first", "First", true}});
    const Window w1 = first.windows()[0], w2 = second.windows()[0];
    control.wait_active(w1, 100);
    bool ready = control.bring_to_front(w1) && wait_for_title("first 0");
    for (int i = 0; ready && i < 400 && !backend->watches_title(w1, static_cast<int>(first.pid())); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!ready || !backend->watches_title(w1, static_cast<int>(first.pid()))) {
        std::fprintf(stderr, "x11_latency: the first window never became observed\n");
        rounds = 0;
    }

    std::vector<double> title_latency;
    for (int i = 1; i <= rounds; ++i) {
        const std::string title = "first " + std::to_string(i);
        auto t0 = Clock::now();
        control.set_title(w1, title);
        if (wait_for_title(title)) title_latency.push_back(micros_since(t0));
    }

    std::vector<double> activation_latency;
    for (int i = 0; rounds > 0 && i < rounds / 4 + 1; ++i) {
        const bool to_second = i % 2 == 0;
        const Window target = to_second ? w2 : w1;
        const std::string title = to_second ? "second" : "first " + std::to_string(rounds);
        auto t0 = Clock::now();
        control.activate(target);
        if (wait_for_title(title)) activation_latency.push_back(micros_since(t0));
    }

    report("title change -> NewWindow", title_latency);
    report("activation request -> NewWindow", activation_latency);
    std::printf("main-context wake-ups: %llu\n", static_cast<unsigned long long>(backend->wakeups()));

    // --- a browser's tab address ---
    const std::string shown = "https://mail.example/inbox";
    std::unique_ptr<orrely::testing::FakeBrowser> browser;
    if (rounds > 0 && orrely::testing::FakeBrowser::available())
        browser = orrely::testing::FakeBrowser::start(session->display(), shown, "Bench Page",
                                                      "https://hidden.example/", 70);
    if (!browser) {
        std::printf("address reads: no stand-in browser (dbus-daemon, python3-gi or at-spi2-core missing)\n");
    } else {
        auto root_reader = orrely::platform::x11::open_display(session->display().c_str());
        auto bus_property = [&]() -> std::optional<std::string> {
            Display* d = root_reader.get();
            Atom atom = XInternAtom(d, "AT_SPI_BUS", True);
            if (atom == None) return std::nullopt;
            return orrely::platform::x11::read_text_property(d, DefaultRootWindow(d), atom);
        };
        // The window manager brings the new window to the front: that is the browser's.
        const bool browser_seen = wait_for_title("Bench Page");
        // Waits as long as a walk may take, so that slow walks are measured rather than cut off.
        orrely::platform::x11::BrowserTabOptions measuring;
        measuring.wait_limit = std::chrono::seconds(5);
        orrely::platform::x11::BrowserTabReader reader(bus_property, measuring);
        const int pid = static_cast<int>(browser->pid());
        // The browser joins the accessibility bus a moment after its window shows.
        bool readable = false;
        for (int i = 0; i < 100 && !readable; ++i) {
            readable = reader.read(pid, 1, "Bench Page", false) == shown;
            if (!readable) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::vector<double> cold, cached;
        for (int i = 0; readable && i < rounds; ++i) {
            // A window never read before: the walk starts at the application.
            auto t0 = Clock::now();
            if (reader.read(pid, 1000 + static_cast<unsigned long>(i), "Bench Page", false) == shown)
                cold.push_back(micros_since(t0));
            t0 = Clock::now();
            if (reader.read(pid, 1, "Bench Page", false) == shown) cached.push_back(micros_since(t0));
        }
        report("address read, cold (walk)", cold);
        report("address read, cached path", cached);

        // Activations of the browser, each after another application was in front: from the
        // request until the snapshot with the address is on the tracker's channel.
        std::vector<double> browser_activation;
        int with_address = 0;
        const Window browser_window = browser_seen ? control.active_window() : None;
        for (int i = 0; readable && browser_window != None && i < rounds / 4 + 1; ++i) {
            if (!control.bring_to_front(w2) || !wait_for_title("second")) break;
            auto t0 = Clock::now();
            control.activate(browser_window);
            auto w = snapshot_titled("Bench Page");
            if (!w) continue;
            browser_activation.push_back(micros_since(t0));
            with_address += w->url == shown;
        }
        report("browser activation -> NewWindow", browser_activation);
        std::printf("browser activations whose snapshot carried the address: %d of %zu\n", with_address,
                    browser_activation.size());
    }
    browser.reset();

    stopping.store(true);
    g_main_context_wakeup(nullptr);
    main_thread.join();
    first.stop();
    second.stop();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::fflush(stdout);
    session.reset();
    // The capture's connections stay open for the process's life and would see the server go.
    ::_exit(rounds > 0 ? 0 : 1);
}
