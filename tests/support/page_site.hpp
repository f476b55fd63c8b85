#pragma once
// The pages the browser tests show, served on loopback by Python's http.server: "Orrely page N" at
// /pN.html, "News" and "News today", two pages without a title, a single-page application that
// retitles itself (app.html), two pages of one title, right-to-left titles and long titles.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/xvfb_session.hpp"

namespace orrely::testing {

class PageSite {
  public:
    // Writes the pages into `directory` and serves them.
    static std::unique_ptr<PageSite> start(const std::filesystem::path& directory, int pages = 30) {
        std::unique_ptr<PageSite> site(new PageSite());
        std::filesystem::create_directories(directory);
        for (int i = 1; i <= pages; ++i)
            std::ofstream(directory / ("p" + std::to_string(i) + ".html"))
                << "<!doctype html><html><head><title>" << page_title(i) << "</title></head><body><h1>"
                << page_title(i) << "</h1><p>Text of page " << i << ".</p></body></html>\n";
        // Two pages, one titled with the start of the other's title.
        std::ofstream(directory / "news.html")
            << "<!doctype html><html><head><title>News</title></head><body>"
               "<h1>News</h1></body></html>\n";
        std::ofstream(directory / "news-today.html")
            << "<!doctype html><html><head><title>News today</title></head>"
               "<body><h1>News today</h1></body></html>\n";
        // Pages without a title, on one host.
        for (const char* name : {"untitled-1.html", "untitled-2.html"})
            std::ofstream(directory / name)
                << "<!doctype html><html><body><h1>" << name << "</h1></body></html>\n";
        // A single-page application: every 1.5 s it shows view n (1 to 6), titled "Orrely view n" at
        // "app.html?view=n", changing its title 100 ms before its address (with "?address-first",
        // after it); with "wait=N" it begins N ms after it loads.
        std::ofstream(directory / "app.html")
            << "<!doctype html><html><head><title>Orrely view 0</title></head><body><h1>App</h1><script>\n"
               "const addressFirst = location.search.indexOf('address-first') >= 0;\n"
               "let n = 0;\n"
               "const retitle = (k) => { document.title = 'Orrely view ' + k; };\n"
               "const move = (k) => history.pushState(null, '', location.pathname + '?view=' + k +\n"
               "                                       (addressFirst ? '&address-first' : ''));\n"
               "const start = () => {\n"
               "  const timer = setInterval(() => {\n"
               "    const k = ++n;\n"
               "    if (k === 6) clearInterval(timer);\n"
               "    if (addressFirst) { move(k); setTimeout(() => retitle(k), 100); }\n"
               "    else { retitle(k); setTimeout(() => move(k), 100); }\n"
               "  }, 1500);\n"
               "};\n"
               "const wait = /[?&]wait=(\\d+)/.exec(location.search);\n"
               "setTimeout(start, wait ? Number(wait[1]) : 0);\n"
               "</script></body></html>\n";
        // Two pages of one title at two addresses, and a page of a title of its own.
        for (const char* name : {"shared-1.html", "shared-2.html"})
            titled_page(directory / name, kSharedTitle);
        titled_page(directory / "guest.html", kGuestTitle);
        // Right-to-left titles, which Chromium wraps in direction marks in its window title.
        titled_page(directory / "hebrew.html", kHebrewTitle);
        titled_page(directory / "arabic.html", kArabicTitle);
        // Titles longer than each browser's window title holds: Firefox keeps 256 UTF-16 units,
        // GNOME Web 511 characters and an ellipsis, Chromium 4096 units.
        for (int length : {370, 600, 5000}) titled_page(directory / long_page(length), long_title(length));
        int server_out[2];
        if (::pipe(server_out) != 0) return nullptr;
        site->server_ = spawn_process({"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind",
                                       "127.0.0.1", "--directory", directory.string()},
                                      {}, -1, server_out[1]);
        ::close(server_out[1]);
        // "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
        const std::string said = read_line(server_out[0], std::chrono::seconds(10));
        ::close(server_out[0]);
        const auto at = said.find(" port ");
        if (at == std::string::npos) return nullptr;
        site->port_ = std::atoi(said.c_str() + at + 6);
        if (site->port_ <= 0) return nullptr;
        return site;
    }
    ~PageSite() { stop_process(server_); }
    PageSite(const PageSite&) = delete;
    PageSite& operator=(const PageSite&) = delete;

    static std::string page_title(int n) { return "Orrely page " + std::to_string(n); }
    static constexpr const char* kSharedTitle = "Shared name";
    static constexpr const char* kGuestTitle = "Guest page";
    static constexpr const char* kHebrewTitle = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd";
    static constexpr const char* kArabicTitle =
        "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";
    // A title of `length` characters, words of 8 ("Word0001 ..."), cut anywhere to that length.
    static std::string long_title(int length) {
        std::string title;
        for (int i = 0; static_cast<int>(title.size()) < length; ++i) {
            std::string word = std::to_string(i);
            title += "Word" + std::string(4 - std::min<std::size_t>(4, word.size()), '0') + word + " ";
        }
        title.resize(static_cast<std::size_t>(length));
        while (title.back() == ' ') title.back() = 'x';
        return title;
    }
    static std::string long_page(int length) { return "long-" + std::to_string(length) + ".html"; }
    std::string page_url(int n) const { return site_url("p" + std::to_string(n) + ".html"); }
    // The address of `file` ("news.html", "app.html?view=2").
    std::string site_url(const std::string& file) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + file;
    }
    // How Chromium titles a window showing a page without a title: its address without the scheme.
    std::string shown_address(const std::string& file) const {
        return "127.0.0.1:" + std::to_string(port_) + "/" + file;
    }

  private:
    PageSite() = default;
    static void titled_page(const std::filesystem::path& path, const std::string& title) {
        std::ofstream(path) << "<!doctype html><html><head><meta charset=\"utf-8\"><title>" << title
                            << "</title></head><body><h1>" << title << "</h1></body></html>\n";
    }
    pid_t server_ = -1;
    int port_ = 0;
};

// A Firefox profile in `profile` that asks nothing at its start.
inline std::filesystem::path firefox_profile(const std::filesystem::path& profile) {
    if (!std::filesystem::exists(profile / "user.js")) {
        std::filesystem::create_directories(profile);
        std::ofstream prefs(profile / "user.js");
        for (const char* pref : {
                 R"(user_pref("browser.shell.checkDefaultBrowser", false);)",
                 R"(user_pref("browser.startup.homepage_override.mstone", "ignore");)",
                 R"(user_pref("startup.homepage_welcome_url", "");)",
                 R"(user_pref("startup.homepage_welcome_url.additional", "");)",
                 R"(user_pref("browser.aboutwelcome.enabled", false);)",
                 R"(user_pref("datareporting.policy.dataSubmissionEnabled", false);)",
                 R"(user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);)",
                 R"(user_pref("browser.tabs.warnOnClose", false);)",
                 R"(user_pref("browser.warnOnQuit", false);)",
                 R"(user_pref("browser.sessionstore.resume_from_crash", false);)",
                 R"(user_pref("app.update.auto", false);)",
                 R"(user_pref("browser.startup.page", 0);)",
                 R"(user_pref("browser.newtabpage.enabled", false);)",
                 R"(user_pref("network.proxy.type", 0);)",
             })
            prefs << pref << "\n";
    }
    return profile;
}

}  // namespace orrely::testing
