#include "harness.hpp"

#include <stdlib.h>

#include <chrono>
#include <cstdio>

#include "common/time.hpp"
#include "state/app_state.hpp"
#include "state/database.hpp"
#include "storage/migrations.hpp"
#include "tracker/generate_matcher.hpp"
#include "tracker/notification.hpp"
#include "tracker/span_journal.hpp"
#include "tracker/tracker.hpp"

#if __has_include("tracker/consistency.hpp")
#include "tracker/consistency.hpp"
#define ORRELY_HAS_DAY_TOTAL_CHECK 1
#endif

namespace orrely::fuzz {

ScratchDir::ScratchDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

AppHandle open_app(const std::filesystem::path& dir) {
    AppHandle app;
    app.manage(std::make_shared<AppState>());
    app.set_data_dir_resolver([dir] { return dir; });
    hand_over_database(app.app_state(), open_database(app, storage::load_migrations()));
    tracker::generate_matcher(app);
    // As in the application: the tracker keeps the open span beside the database.
    tracker::manage_open_span_journal(app);
    return app;
}

SteppingClock::SteppingClock(std::uint64_t seed)
    : now_(*parse_rfc3339("2026-03-28T21:00:00Z")), state_(seed | 1) {}

LocalDateTime SteppingClock::now_local() {
    std::lock_guard lock(mutex_);
    // xorshift: steps of 1 s to about 2 h 16 min, mostly short.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    std::int64_t step = 1 + static_cast<std::int64_t>(state_ % 97);
    if (state_ % 11 == 0) step *= 83;
    now_ += std::chrono::seconds(step) + std::chrono::milliseconds(state_ % 1000);
    return to_local(now_);
}

namespace {

// Titles and applications that the seeded keywords match, and some that nothing matches.
struct Scripted {
    const char* title;
    const char* app;
    const char* url;
};
constexpr Scripted kWindows[] = {
    {"main.cpp - Visual Studio Code", "Code", nullptr},
    {"Design system - Figma", "Figma", nullptr},
    {"Inbox - Gmail", "Firefox", "https://mail.google.com/mail/u/0/"},
    {"YouTube", "Chromium", "https://www.youtube.com/"},
    {"notes.txt", "gedit", nullptr},
    {"Terminal", "XTerm", nullptr},
    {"untitled \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC", "Unknown App", nullptr},
    {"Slack | general", "Slack", nullptr},
};

}  // namespace

WindowFeeder::WindowFeeder(const AppHandle& app, std::shared_ptr<SteppingClock> clock,
                           std::chrono::microseconds interval)
    : clock_(std::move(clock)) {
    tracker::spawn(app, nullptr, clock_);
    thread_ = std::thread([this, interval] {
        std::size_t i = 0;
        while (!stop_.load()) {
            const Scripted& s = kWindows[i++ % std::size(kWindows)];
            tracker::Window w;
            w.title = s.title;
            w.executable_name = s.app;
            if (s.url) w.url = s.url;
            w.date_from = clock_->now_local();
            w.date_to = w.date_from;
            notification::notification_channel().send(notification::NewWindow{std::move(w)});
            sent_.fetch_add(1);
            if (interval.count() > 0) std::this_thread::sleep_for(interval);
        }
    });
}

WindowFeeder::~WindowFeeder() { stop(); }

void WindowFeeder::stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

bool has_day_total_check() {
#ifdef ORRELY_HAS_DAY_TOTAL_CHECK
    return true;
#else
    return false;
#endif
}

std::vector<std::string> check_database(storage::Connection& db, const CheckOptions& options) {
    std::vector<std::string> problems;
    auto integrity = db.prepare("PRAGMA integrity_check");
    while (integrity.step()) {
        std::string line = integrity.get_text(0);
        if (line != "ok") problems.push_back("integrity_check: " + line);
    }
    auto foreign = db.prepare("SELECT \"table\", coalesce(rowid, -1), parent FROM pragma_foreign_key_check");
    while (foreign.step())
        problems.push_back("foreign_key_check: table " + foreign.get_text(0) + " row " +
                           std::to_string(foreign.get_i64(1)) + " refers to missing " + foreign.get_text(2));
    if (!options.consistency) return problems;
#ifdef ORRELY_HAS_DAY_TOTAL_CHECK
    for (const auto& d : tracker::check_day_totals(db, {.nothing_deleted = options.nothing_deleted}))
        problems.push_back("consistency: " + tracker::describe(d));
#else
    // Without the day-total check, at least every span must carry its link or its mark.
    auto unaccounted = db.prepare(
        "SELECT id FROM triggers WHERE id NOT IN (SELECT trigger_id FROM trigger_keywords) "
        "AND id NOT IN (SELECT trigger_id FROM uncategorized_triggers)");
    while (unaccounted.step())
        problems.push_back("consistency: trigger " + std::to_string(unaccounted.get_i64(0)) +
                           " has neither a keyword link nor an uncategorized mark");
#endif
    return problems;
}

}  // namespace orrely::fuzz
