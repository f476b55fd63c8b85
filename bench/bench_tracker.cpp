// The tracker's hot paths on a database the size of a long-used installation (1,000,000 triggers):
// one executor span end to end (matching plus every write), a switch while another program holds the
// database, and a re-match of all stored triggers.
// The database is built once per run in a temporary directory with bulk inserts, then copied for each
// benchmark so they do not see each other's writes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_temp_dir.hpp"
#include "common/time.hpp"
#include "state/app_handle.hpp"
#include "storage/migrations.hpp"
#include "storage/sqlite.hpp"
#include "tracker/executor.hpp"
#include "tracker/generate_matcher.hpp"
#include "tracker/rematch.hpp"
#include "tracker/span_journal.hpp"

namespace {

using namespace orrely;
using namespace std::chrono;

constexpr int kTriggers = 1'000'000;

// Window texts shaped like real ones: some match seeded keywords, some match nothing.
const std::array<const char*, 12> kTitles = {
    "Pull request #4182 · orrely/orrely · GitHub",
    "Inbox (3) - someone@example.com - Gmail",
    "main.cpp — orrely — Visual Studio Code",
    "Quarterly numbers.xlsx",
    "How do I split a span at midnight? - Stack Overflow",
    "YouTube - a long video about nothing",
    "Untitled",
    "Terminal — bash — 120×40",
    "Figma – Design system",
    "Slack | #general | Example workspace",
    "Notes for Monday",
    "Spotify – Discover Weekly",
};
const std::array<const char*, 6> kApps = {"Firefox", "Code", "Terminal", "Slack", "Finder", "Spotify"};
const std::array<const char*, 4> kUrls = {"https://github.com/orrely/orrely/pull/4182",
                                          "https://mail.google.com/mail/u/0/#inbox",
                                          "https://stackoverflow.com/questions/1", "https://example.com/"};

using bench::TempDir;

storage::Connection open_configured(const std::filesystem::path& file) {
    auto db = storage::Connection::open(file.string());
    db.pragma("journal_mode", "WAL");
    db.pragma("synchronous", "NORMAL");
    db.pragma("temp_store", "MEMORY");
    db.pragma("mmap_size", std::int64_t{50000000});
    return db;
}

// The production schema and seed, then a million triggers: 60% linked to a keyword, 10% focused,
// the rest uncategorized, spread over two years.
void build_template(const std::filesystem::path& file) {
    auto db = open_configured(file);
    db.pragma("foreign_keys", "OFF");
    storage::apply_migrations(storage::load_migrations(), db);
    db.pragma("synchronous", "OFF");

    std::vector<std::int64_t> keyword_ids;
    for (auto s = db.prepare("SELECT id FROM keywords"); s.step();) keyword_ids.push_back(s.get_i64(0));

    std::mt19937_64 rng(42);
    storage::Transaction tx(db);
    auto trigger = db.prepare(
        "INSERT INTO triggers (id, title, url, bundle_identifier, executable_name, date_from, date_to) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7);");
    auto link =
        db.prepare("INSERT OR IGNORE INTO trigger_keywords (keyword_id, trigger_id) VALUES (?1, ?2);");
    auto focus = db.prepare("INSERT INTO focused_triggers (trigger_id) VALUES (?1);");
    auto uncategorized = db.prepare("INSERT INTO uncategorized_triggers (trigger_id) VALUES (?1);");
    Instant at = sys_days(year{2025} / 1 / 1) + hours(8);
    const seconds step = seconds(2 * 365 * 86400) / kTriggers;
    for (std::int64_t id = 1; id <= kTriggers; ++id) {
        const seconds length = seconds(1 + rng() % 600);
        trigger.reset();
        trigger.bind(1, id)
            .bind(2, kTitles[rng() % kTitles.size()])
            .bind(4, "org.example.app")
            .bind(5, kApps[rng() % kApps.size()])
            .bind(6, format_stored_utc(at))
            .bind(7, format_stored_utc(at + length));
        if (rng() % 3 == 0)
            trigger.bind(3, kUrls[rng() % kUrls.size()]);
        else
            trigger.bind(3, nullptr);
        trigger.run();
        const auto roll = rng() % 10;
        if (roll < 6) {
            link.reset();
            link.bind(1, keyword_ids[rng() % keyword_ids.size()]).bind(2, id);
            link.run();
        } else {
            uncategorized.reset();
            uncategorized.bind(1, id);
            uncategorized.run();
        }
        if (roll == 0) {
            focus.reset();
            focus.bind(1, id);
            focus.run();
        }
        at += step;
    }
    tx.commit();
    db.execute("PRAGMA wal_checkpoint(TRUNCATE);");
}

struct BenchDatabase {
    TempDir dir;
    std::filesystem::path template_file = dir.path() / "template.sqlite3";
    BenchDatabase() { build_template(template_file); }

    // A fresh copy of the template, configured as the application configures its connection.
    storage::Connection copy(const std::string& name) {
        auto source = storage::Connection::open(template_file.string());
        auto target = open_configured(dir.path() / name);
        storage::backup(source, target);
        target.pragma("foreign_keys", "ON");
        return target;
    }
};

BenchDatabase& bench_database() {
    static BenchDatabase db;
    return db;
}

AppHandle make_app(storage::Connection db) {
    AppHandle app;
    app.manage(std::make_shared<AppState>(std::move(db)));
    tracker::generate_matcher(app);
    return app;
}

class SteppingClock final : public tracker::Clock {
  public:
    LocalDateTime now_local() override { return to_local(now_); }
    void advance(nanoseconds d) { now_ += d; }

  private:
    Instant now_ = sys_days(year{2027} / 3 / 1) + hours(9);
};

// The i-th window of a run, observed at `now`.
tracker::Window window_of(std::size_t i, LocalDateTime now) {
    return {kTitles[i % kTitles.size()], std::nullopt, kApps[i % kApps.size()], "org.example.app", now, now, 0};
}

void BM_ExecutorSpan(benchmark::State& bench) {
    AppHandle app = make_app(bench_database().copy("executor.sqlite3"));
    SteppingClock clock;
    auto state = tracker::TrackerState::starting_at(clock.now_local());
    std::size_t i = 0;
    for (auto _ : bench) {
        clock.advance(seconds(7));
        const auto now = clock.now_local();
        tracker::Window w = window_of(i, now);
        if (i % 3 == 0) w.url = kUrls[i % kUrls.size()];
        ++i;
        tracker::handle_notification(app, state, notification::NewWindow{std::move(w)}, clock);
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_ExecutorSpan)->Unit(benchmark::kMicrosecond);

// A switch while another program holds the database's write lock, with the journal kept as the
// application keeps it: the closed span is listed (appended to the waiting list and flushed) and the
// window after it confirmed, and no time goes waiting for the lock.
void BM_SwitchWhileAnotherProgramHoldsTheDatabase(benchmark::State& bench) {
    AppHandle app = make_app(bench_database().copy("locked.sqlite3"));
    TempDir journal_dir;
    auto journal = std::make_shared<tracker::OpenSpanJournal>(journal_dir.path() / tracker::kOpenSpanFileName);
    app.manage(journal);
    auto holder = storage::Connection::open((bench_database().dir.path() / "locked.sqlite3").string());
    holder.execute("BEGIN IMMEDIATE");
    SteppingClock clock;
    auto state = tracker::TrackerState::starting_at(clock.now_local());
    std::size_t i = 0;
    for (auto _ : bench) {
        clock.advance(seconds(7));
        const auto now = clock.now_local();
        tracker::Window w = window_of(i++, now);
        tracker::handle_notification(app, state, notification::NewWindow{std::move(w)}, clock);
        journal->keep(app, state, clock);
    }
    holder.execute("ROLLBACK");
    bench.counters["waiting"] = static_cast<double>(state.pending.size());
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_SwitchWhileAnotherProgramHoldsTheDatabase)->Unit(benchmark::kMicrosecond);

// The first run finds most links changed (the template's links are random) and moves a third of
// the triggers in or out of the uncategorized list; the second finds nothing to change.
void BM_RematchMillionTriggers(benchmark::State& bench) {
    AppHandle app = make_app(bench_database().copy("rematch.sqlite3"));
    for (auto _ : bench) tracker::match_past_triggers(app);
    bench.SetItemsProcessed(bench.iterations() * kTriggers);
}
BENCHMARK(BM_RematchMillionTriggers)->Unit(benchmark::kMillisecond)->Iterations(2);

// Only first runs, each on a fresh copy: the most a run writes.
void BM_RematchMillionTriggersFirstRun(benchmark::State& bench) {
    int copies = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        AppHandle app = make_app(bench_database().copy("first-run-" + std::to_string(copies++) + ".sqlite3"));
        bench.ResumeTiming();
        tracker::match_past_triggers(app);
        bench.PauseTiming();
        app = AppHandle{};
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(bench_database().dir.path() /
                                    ("first-run-" + std::to_string(copies - 1) + ".sqlite3" + suffix));
        bench.ResumeTiming();
    }
    bench.SetItemsProcessed(bench.iterations() * kTriggers);
}
BENCHMARK(BM_RematchMillionTriggersFirstRun)->Unit(benchmark::kMillisecond)->Iterations(2);

// A run after the user changes one keyword: the keyword that most triggers match is disabled, then
// enabled again, so each run moves its triggers out of or back into their links.
void BM_RematchAfterOneKeywordChange(benchmark::State& bench) {
    AppHandle app = make_app(bench_database().copy("one-keyword.sqlite3"));
    tracker::match_past_triggers(app);
    const std::int64_t keyword = app.app_state().db.lock()->query_i64(
        "SELECT keyword_id FROM trigger_keywords GROUP BY keyword_id ORDER BY COUNT(*) DESC LIMIT 1;");
    bool disabled = false;
    for (auto _ : bench) {
        bench.PauseTiming();
        disabled = !disabled;
        {
            auto s =
                app.app_state().db.lock()->prepare("UPDATE keywords SET is_disabled = ?1 WHERE id = ?2;");
            s.bind(1, disabled).bind(2, keyword);
            s.run();
        }
        tracker::generate_matcher(app);
        bench.ResumeTiming();
        tracker::match_past_triggers(app);
    }
    bench.SetItemsProcessed(bench.iterations() * kTriggers);
}
BENCHMARK(BM_RematchAfterOneKeywordChange)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
