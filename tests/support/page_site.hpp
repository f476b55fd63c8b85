#pragma once
// The pages the browser tests show, served on loopback by Python's http.server: "Orrely page N" at
// /pN.html, "News" and "News today", two pages without a title, and a single-page application
// that retitles itself (app.html).
#include <unistd.h>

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
