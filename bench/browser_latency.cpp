// Measures the capture against the real browsers (Debian's Firefox ESR and Chromium, the latter
// started from the menu entry "Enable" writes), each with 25 tabs, on a private desktop with the
// desktop's accessibility switched on: from a tab switch (the key sent) until the snapshot with the
// new tab's address is on the tracker's channel, and from the snapshot's own stamp (the moment the
// capture saw the switch) until then; and the CPU time this process (the capture: X events, the
// observer thread, the address reads) spends while the browser stays in front and while it is
// switched through. Runs its own Xvfb, openbox, session and accessibility bus.
//
//   browser_latency [switches per browser] [seconds in front]
#include <glib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/time.hpp"
#include "platform/x11/atspi_status.hpp"
#include "platform/x11/x11_backend.hpp"
#include "platforms/macos/capture.hpp"
#include "tracker/notification.hpp"
// After the capture's headers: Xlib's macros would break them.
#include "support/real_browsers.hpp"

ORRELY_X11_WINDOW_HELPER_MAIN

namespace {

using Clock = std::chrono::steady_clock;
using orrely::testing::BrowserDesktop;
using orrely::testing::DesktopWindows;

void report(const std::string& what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%-58s no samples\n", what.c_str());
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1))]; };
    std::printf("%-58s n=%zu  median %.1f  p95 %.1f  max %.1f  (ms)\n", what.c_str(), ms.size(), at(0.5), at(0.95),
                ms.back());
}

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void drain(std::chrono::milliseconds quiet) {
    while (orrely::notification::notification_channel().recv_for(quiet)) {
    }
}

// Switches through the tabs of window `w` (page n of tab n) and measures each switch.
void measure(const std::string& browser, BrowserDesktop& desktop, DesktopWindows& windows, Window w, int switches,
             int seconds_in_front) {
    windows.control().activate(w);
    windows.control().wait_active(w);
    drain(std::chrono::milliseconds(1500));

    // In front, nobody touching it.
    const double idle_cpu0 = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds_in_front));
    const double idle_cpu = cpu_seconds() - idle_cpu0;

    std::vector<double> from_key;
    std::vector<double> from_stamp;
    int without = 0;
    const double busy_cpu0 = cpu_seconds();
    int shown = 1;
    for (int i = 0; i < switches; ++i) {
        shown = shown % 25 + 1;
        const std::string title = BrowserDesktop::page_title(shown);
        const std::string url = desktop.page_url(shown);
        const auto t0 = Clock::now();
        BrowserDesktop::key("ctrl+Next");
        bool found = false;
        const auto deadline = t0 + std::chrono::seconds(5);
        while (!found && Clock::now() < deadline) {
            auto m = orrely::notification::notification_channel().recv_for(std::chrono::milliseconds(200));
            if (!m) continue;
            auto* nw = std::get_if<orrely::notification::NewWindow>(&*m);
            if (!nw || !nw->window.title || !DesktopWindows::titled(*nw->window.title, title)) continue;
            if (nw->window.url != url) continue;
            const auto arrived = Clock::now();
            from_key.push_back(std::chrono::duration<double, std::milli>(arrived - t0).count());
            const auto since_stamp = orrely::now_utc() - nw->window.date_from.instant;
            from_stamp.push_back(std::chrono::duration<double, std::milli>(since_stamp).count());
            found = true;
        }
        if (!found) ++without;
        // Held a moment, as a user reads a page.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        drain(std::chrono::milliseconds(50));
    }
    const double busy_cpu = cpu_seconds() - busy_cpu0;
    report(browser + ": tab switch (key sent) -> snapshot with address", from_key);
    report(browser + ": switch seen -> snapshot with address", from_stamp);
    std::printf("%s: switches without a snapshot carrying the new address within 5 s: %d of %d\n", browser.c_str(),
                without, switches);
    std::printf("%s: capture CPU, 25 tabs in front for %d s untouched: %.3f s (%.2f%%)\n", browser.c_str(),
                seconds_in_front, idle_cpu, 100.0 * idle_cpu / seconds_in_front);
    std::printf("%s: capture CPU while switching: %.3f s over %d switches (%.1f ms per switch)\n", browser.c_str(),
                busy_cpu, switches, 1000.0 * busy_cpu / std::max(1, switches));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int switches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int seconds_in_front = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    if (!orrely::testing::real_browsers_installed()) {
        std::fprintf(stderr, "browser_latency: firefox-esr, chromium, xdotool and at-spi2-core are needed\n");
        return 77;
    }
    auto desktop = BrowserDesktop::start(30);
    if (!desktop) {
        std::fprintf(stderr, "browser_latency: the private desktop did not start\n");
        return 1;
    }
    orrely::platform::x11::AtspiStatusSwitch desktop_switch;
    if (!desktop_switch.enable()) {
        std::fprintf(stderr, "browser_latency: the desktop's accessibility could not be switched on\n");
        return 1;
    }
    orrely::platform::x11::X11Options options;
    options.watch_sleep = false;
    auto backend = orrely::platform::x11::install_x11_backend(options);
    orrely::capture::start_capture();
    std::atomic<bool> stopping{false};
    std::thread main_thread([&stopping] {
        while (!stopping.load()) g_main_context_iteration(nullptr, TRUE);
    });
    DesktopWindows windows(desktop->display());
    std::vector<std::string> urls;
    for (int i = 1; i <= 25; ++i) urls.push_back(desktop->page_url(i));

    desktop->start_firefox(urls);
    if (Window w = windows.wait_titled(BrowserDesktop::page_title(1), std::chrono::seconds(90)); w != None)
        measure("Firefox ESR", *desktop, windows, w, switches, seconds_in_front);
    else
        std::printf("Firefox ESR showed no window\n");
    desktop->stop_browsers();

    const auto entry = desktop->home() / "data" / "applications" / "chromium.desktop";
    desktop->start_chromium(entry, urls);
    if (Window w = windows.wait_titled(BrowserDesktop::page_title(1), std::chrono::seconds(90)); w != None)
        measure("Chromium", *desktop, windows, w, switches, seconds_in_front);
    else
        std::printf("Chromium showed no window\n");
    desktop->stop_browsers();

    stopping.store(true);
    g_main_context_wakeup(nullptr);
    main_thread.join();
    std::fflush(stdout);
    desktop.reset();
    // The capture's connections stay open for the process's life and would see the server go.
    ::_exit(0);
}
