#pragma once
// Debian's Firefox ESR and Chromium on a private desktop, for the tests and measurements of browser
// addresses: Xvfb with openbox, a session bus whose accessibility switch is on (as after "Enable"),
// and a loopback server of numbered pages ("Orrely page N" at /pN.html). Include after the X11
// headers' users (Xlib's macros break the test framework's headers).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/window_properties.hpp"
#include "support/page_site.hpp"
#include "support/x11_window_helper.hpp"
#include "support/xvfb_session.hpp"

namespace orrely::testing {

inline constexpr const char* kFirefox = "/usr/bin/firefox-esr";
inline constexpr const char* kChromium = "/usr/bin/chromium";
inline constexpr const char* kEpiphany = "/usr/bin/epiphany";

inline bool real_browsers_installed() {
    return ::access(kFirefox, X_OK) == 0 && ::access(kChromium, X_OK) == 0 && find_program("dbus-daemon") &&
           find_program("xdotool") && ::access("/usr/bin/python3", X_OK) == 0 &&
           ::access("/usr/libexec/at-spi-bus-launcher", X_OK) == 0;
}

// Runs `argv` and waits for it to end; its exit status, or -1.
inline int run_and_wait(const std::vector<std::string>& argv) {
    const pid_t pid = spawn_process(argv);
    if (pid <= 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The window titles of the desktop's client windows, as the window manager lists them.
class DesktopWindows {
  public:
    explicit DesktopWindows(const std::string& display) : control_(display) {}
    XControl& control() { return control_; }

    std::vector<Window> clients() {
        std::vector<Window> result;
        Display* d = control_.display();
        Atom type;
        int format;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096,
                               False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data) {
            for (unsigned long i = 0; i < count; ++i)
                result.push_back(reinterpret_cast<unsigned long*>(data)[i]);
        }
        if (data) XFree(data);
        return result;
    }

    std::string title(Window w) {
        Display* d = control_.display();
        return platform::x11::read_text_property(d, w, XInternAtom(d, "_NET_WM_NAME", False)).value_or("");
    }

    // The first client window whose title begins with `prefix` and a blank (or is `prefix`),
    // waiting up to `timeout`; None when none shows up.
    Window wait_titled(const std::string& prefix,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       Window other_than = None) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (Window w : clients()) {
                if (w == other_than) continue;
                if (titled(title(w), prefix)) return w;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return None;
    }

    // Waits until window `w` is titled for page `prefix`.
    bool wait_title(Window w, const std::string& prefix,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (titled(title(w), prefix)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    static bool titled(const std::string& title, const std::string& prefix) {
        return title.compare(0, prefix.size(), prefix) == 0 &&
               (title.size() == prefix.size() || title[prefix.size()] == ' ');
    }

  private:
    XControl control_;
};

// The private desktop. Sets this process's HOME, XDG directories, DISPLAY and
// DBUS_SESSION_BUS_ADDRESS, so that what it starts afterwards (the capture, the browsers) lives on it.
class BrowserDesktop {
  public:
    static std::unique_ptr<BrowserDesktop> start(int pages = 30) {
        std::unique_ptr<BrowserDesktop> s(new BrowserDesktop());
        s->home_ = std::filesystem::temp_directory_path() / ("orrely-browsers-" + std::to_string(::getpid()));
        std::filesystem::create_directories(s->home_ / "data" / "applications");
        std::filesystem::create_directories(s->home_ / "run");
        ::chmod((s->home_ / "run").c_str(), 0700);
        ::setenv("HOME", s->home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (s->home_ / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (s->home_ / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (s->home_ / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (s->home_ / "run").c_str(), 1);
        // The browsers' own desktop entries are where the system keeps them.
        ::setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
        ::unsetenv("AT_SPI_BUS_ADDRESS");
        ::unsetenv("WAYLAND_DISPLAY");

        s->x_ = XvfbSession::start();
        if (!s->x_) return nullptr;
        ::setenv("DISPLAY", s->x_->display().c_str(), 1);

        // The session bus; its activation starts the accessibility bus, which announces itself on
        // the display's root window.
        auto dbus = find_program("dbus-daemon");
        if (!dbus) return nullptr;
        int out[2];
        if (::pipe(out) != 0) return nullptr;
        s->bus_ = spawn_process({*dbus, "--session", "--nofork", "--print-address=1"}, {}, -1, out[1]);
        ::close(out[1]);
        const std::string address = read_line(out[0], std::chrono::seconds(10));
        ::close(out[0]);
        if (address.empty()) return nullptr;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // A desktop session runs the accessibility bus's launcher from its start.
        if (run_and_wait({"/usr/bin/gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                          "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"}) != 0)
            return nullptr;

        // The pages, served on loopback.
        s->site_ = PageSite::start(s->home_ / "site", pages);
        if (!s->site_) return nullptr;
        return s;
    }

    ~BrowserDesktop() {
        for (pid_t pid : browsers_) stop_process(pid);
        site_.reset();
        stop_process(bus_);
        x_.reset();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    BrowserDesktop(const BrowserDesktop&) = delete;
    BrowserDesktop& operator=(const BrowserDesktop&) = delete;

    const std::string& display() const { return x_->display(); }
    const std::filesystem::path& home() const { return home_; }

    static std::string page_title(int n) { return PageSite::page_title(n); }
    std::string page_url(int n) const { return site_->page_url(n); }
    std::string site_url(const std::string& file) const { return site_->site_url(file); }
    std::string shown_address(const std::string& file) const { return site_->shown_address(file); }

    // Firefox ESR on a profile of its own with the given pages as tabs (the first one shown).
    pid_t start_firefox(const std::vector<std::string>& urls) {
        const auto profile = firefox_profile();
        std::vector<std::string> argv{kFirefox, "--profile", profile.string()};
        argv.insert(argv.end(), urls.begin(), urls.end());
        return keep(spawn_process(argv, {"MOZ_CRASHREPORTER_DISABLE=1"}));
    }
    // A new window of the running Firefox, through its remote interface.
    bool firefox_window(const std::string& url) {
        return run_and_wait({kFirefox, "--profile", firefox_profile().string(), "--new-window", url}) == 0;
    }
    bool firefox_private_window(const std::string& url) {
        return run_and_wait({kFirefox, "--profile", firefox_profile().string(), "--private-window", url}) ==
               0;
    }

    // GNOME Web on a profile of its own.
    static bool epiphany_installed() { return ::access(kEpiphany, X_OK) == 0; }
    // The pages as tabs of one window, the last one shown.
    pid_t start_epiphany(const std::vector<std::string>& urls) {
        std::vector<std::string> argv{kEpiphany, "--profile=" + (home_ / "epiphany-profile").string()};
        argv.insert(argv.end(), urls.begin(), urls.end());
        return keep(spawn_process(argv));
    }

    // Chromium as its menu entry starts it (`entry`: a desktop file; the user's copy after
    // "Enable", else the system's), plus what this desktop needs: no sandbox for root, a profile of
    // its own, no first-run questions.
    pid_t start_chromium(const std::filesystem::path& entry, const std::vector<std::string>& urls) {
        auto argv = chromium_command(entry);
        if (argv.empty()) return -1;
        argv.insert(argv.end(), urls.begin(), urls.end());
        return keep(spawn_process(argv));
    }
    // A new window of the running Chromium (handed to it by the new process, which then ends) with
    // `urls` as its tabs, the first one shown; `options` ask for another kind: "--incognito",
    // "--profile-directory=Profile 2", "--app=URL".
    bool chromium_window(const std::filesystem::path& entry, const std::vector<std::string>& urls,
                         const std::vector<std::string>& options = {}) {
        auto argv = chromium_command(entry);
        if (argv.empty()) return false;
        argv.insert(argv.end(), options.begin(), options.end());
        if (!urls.empty()) argv.push_back("--new-window");
        argv.insert(argv.end(), urls.begin(), urls.end());
        return run_and_wait(argv) == 0;
    }
    // Chromium's profiles as before its first start: after a guest window, Chromium's next start
    // would show its profile chooser instead of the pages it is given.
    void forget_chromium_profiles() {
        std::error_code ec;
        std::filesystem::remove_all(home_ / "chromium-profile", ec);
    }
    void stop_browsers() {
        for (pid_t pid : browsers_) stop_process(pid);
        browsers_.clear();
    }

    // Keys and text to the active window, as a user types them.
    static bool key(const std::string& keys) {
        return run_and_wait({"/usr/bin/xdotool", "key", "--clearmodifiers", keys}) == 0;
    }
    static bool type(const std::string& text) {
        return run_and_wait({"/usr/bin/xdotool", "type", "--delay", "8", text}) == 0;
    }

    // The program and options of an entry's main Exec line, without its field codes (%U, %f, ...).
    static std::vector<std::string> exec_of(const std::filesystem::path& entry) {
        std::ifstream in(entry);
        std::string line;
        bool main_group = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.front() == '[') main_group = line == "[Desktop Entry]";
            if (!main_group || line.rfind("Exec=", 0) != 0) continue;
            std::istringstream words(line.substr(5));
            std::vector<std::string> argv;
            std::string word;
            while (words >> word)
                if (word.size() != 2 || word[0] != '%') argv.push_back(word);
            return argv;
        }
        return {};
    }

  private:
    BrowserDesktop() = default;

    pid_t keep(pid_t pid) {
        if (pid > 0) browsers_.push_back(pid);
        return pid;
    }

    std::vector<std::string> chromium_command(const std::filesystem::path& entry) const {
        auto argv = exec_of(entry);
        if (argv.empty()) return argv;
        for (const char* option : {"--no-sandbox", "--no-first-run", "--no-default-browser-check",
                                   "--password-store=basic", "--disable-gpu"})
            argv.push_back(option);
        argv.push_back("--user-data-dir=" + (home_ / "chromium-profile").string());
        return argv;
    }

    std::filesystem::path firefox_profile() const {
        return testing::firefox_profile(home_ / "firefox-profile");
    }

    std::filesystem::path home_;
    std::unique_ptr<XvfbSession> x_;
    pid_t bus_ = -1;
    std::unique_ptr<PageSite> site_;
    std::vector<pid_t> browsers_;
};

}  // namespace orrely::testing
