// The Home view's queries for one day (timeline, productivity, daily keyword and category reports,
// the first page of the activity table) on a database holding a year of activity: about 1,000,000
// triggers, 600,000 keyword links, 100,000 focus rows and the per-day totals. The database is built
// once, in a temporary file, with bulk inserts. The "Analyzed" variants run after ANALYZE.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "commands/json.hpp"
#include "commands/select_commands.hpp"
#include "common/time.hpp"
#include "state/app_handle.hpp"
#include "state/app_state.hpp"
#include "storage/migrations.hpp"

namespace {

using namespace orrely;
using namespace std::chrono;
namespace sel = commands::select_commands;
using commands::Json;

constexpr int kDays = 365;
constexpr int kTriggersPerDay = 2740;  // ~1,000,000 in a year
constexpr int kKeywords = 300;
const sys_days kFirstDay = sys_days(year{2026} / January / 1);
const sys_days kBenchDay = sys_days(year{2026} / December / 14);

class DayViewDatabase {
  public:
    static DayViewDatabase& get() {
        static DayViewDatabase* db = new DayViewDatabase();  // built once, kept for the whole run
        return *db;
    }
    const AppHandle& app() const { return app_; }
    void analyze() {
        if (analyzed_) return;
        app_.app_state().db.lock()->execute("ANALYZE");
        analyzed_ = true;
    }

  private:
    DayViewDatabase() {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        dir_ = std::filesystem::temp_directory_path() / ("orrely-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        static std::filesystem::path* to_remove = new std::filesystem::path(dir_);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*to_remove, ec);
        });
        auto conn = storage::Connection::open((dir_ / "day_view.sqlite3").string());
        conn.pragma("journal_mode", "OFF");
        conn.pragma("synchronous", "OFF");
        conn.pragma("foreign_keys", "OFF");
        storage::apply_migrations(storage::load_migrations(), conn);
        fill(conn);
        conn.pragma("journal_mode", "WAL");
        conn.pragma("foreign_keys", "ON");
        app_.manage(std::make_shared<AppState>(std::move(conn)));
    }
    ~DayViewDatabase() = delete;

    static void fill(storage::Connection& conn) {
        std::mt19937_64 rng(42);
        storage::Transaction tx(conn, "BEGIN");
        conn.execute("DELETE FROM category_keywords");
        conn.execute("DELETE FROM keywords");
        auto kw = conn.prepare("INSERT INTO keywords(id, keyword, is_productive) VALUES(?1, ?2, ?3)");
        auto link =
            conn.prepare("INSERT OR IGNORE INTO category_keywords(category_id, keyword_id) VALUES(?1, ?2)");
        for (int k = 1; k <= kKeywords; ++k) {
            kw.reset();
            std::optional<bool> productive;
            if (k % 3 == 1) productive = true;
            if (k % 3 == 2) productive = false;
            kw.bind(1, k).bind(2, "keyword" + std::to_string(k)).bind(3, productive).run();
            link.reset();
            link.bind(1, 2 + k % 20).bind(2, k).run();
        }
        auto trig = conn.prepare(
            "INSERT INTO triggers(id, title, url, bundle_identifier, executable_name, date_from, date_to) "
            "VALUES(?1, ?2, NULL, 'org.example.app', 'App', ?3, ?4)");
        auto tk = conn.prepare("INSERT INTO trigger_keywords(keyword_id, trigger_id) VALUES(?1, ?2)");
        auto focus = conn.prepare("INSERT INTO focused_triggers(trigger_id) VALUES(?1)");
        auto unc = conn.prepare("INSERT INTO uncategorized_triggers(trigger_id) VALUES(?1)");
        auto kday = conn.prepare(
            "INSERT INTO daily_keyword_reports(keyword_id, seconds, date_created) VALUES(?1, ?2, ?3) "
            "ON CONFLICT(keyword_id, date_created) DO UPDATE SET seconds = seconds + ?2");
        auto cday = conn.prepare(
            "INSERT INTO daily_category_reports(category_id, seconds, date_created) VALUES(?1, ?2, ?3) "
            "ON CONFLICT(category_id, date_created) DO UPDATE SET seconds = seconds + ?2");
        std::int64_t id = 0;
        for (int d = 0; d < kDays; ++d) {
            const std::string day = day_key(year_month_day(kFirstDay + days(d)));
            Instant t = Instant(kFirstDay + days(d)) + hours(1);
            for (int i = 0; i < kTriggersPerDay; ++i) {
                ++id;
                Instant end = t + seconds(25 + static_cast<int>(rng() % 10)) + milliseconds(rng() % 1000);
                trig.reset();
                trig.bind(1, id)
                    .bind(2, "Window " + std::to_string(id))
                    .bind(3, format_stored_utc(t))
                    .bind(4, format_stored_utc(end))
                    .run();
                const std::int64_t secs = duration_cast<seconds>(end - t).count();
                const unsigned roll = static_cast<unsigned>(rng() % 10);
                if (roll < 6) {  // 60 % matched a keyword
                    const std::int64_t k = 1 + static_cast<std::int64_t>(rng() % kKeywords);
                    tk.reset();
                    tk.bind(1, k).bind(2, id).run();
                    kday.reset();
                    kday.bind(1, k).bind(2, secs).bind(3, day).run();
                    cday.reset();
                    cday.bind(1, 2 + k % 20).bind(2, secs).bind(3, day).run();
                } else {
                    unc.reset();
                    unc.bind(1, id).run();
                    cday.reset();
                    cday.bind(1, 0).bind(2, secs).bind(3, day).run();
                }
                if (roll == 9) {  // 10 % counted as focus
                    focus.reset();
                    focus.bind(1, id).run();
                    cday.reset();
                    cday.bind(1, 1).bind(2, secs).bind(3, day).run();
                }
                t = end;
            }
        }
        tx.commit();
    }

    std::filesystem::path dir_;
    AppHandle app_;
    bool analyzed_ = false;
};

const Instant kFrom = Instant(kBenchDay);
const Instant kTo = Instant(kBenchDay) + hours(23) + minutes(59) + seconds(59);

template <typename Query>
void run(benchmark::State& state, bool analyzed, Query query) {
    auto& db = DayViewDatabase::get();
    if (analyzed) db.analyze();
    for (auto _ : state) benchmark::DoNotOptimize(query(db.app()));
}

#define DAY_VIEW_BENCH(name, expr)                                \
    void BM_##name(benchmark::State& s) {                         \
        run(s, false, [](const AppHandle& app) { return expr; }); \
    }                                                             \
    void BM_##name##_Analyzed(benchmark::State& s) {              \
        run(s, true, [](const AppHandle& app) { return expr; });  \
    }

DAY_VIEW_BENCH(Timeline, sel::select_timeline_triggers(app, kFrom, kTo))
DAY_VIEW_BENCH(Productivity, sel::select_daily_productivity_reports(app, kFrom, kTo))
DAY_VIEW_BENCH(DailyKeywordReports, sel::select_daily_keyword_reports(app, kFrom, kTo))
DAY_VIEW_BENCH(DailyCategoryReports, sel::select_daily_category_reports(app, kFrom, kTo))
DAY_VIEW_BENCH(FirstTriggerPage, sel::select_triggers_with_pagination(app, kFrom, kTo, 1, 17))

// The whole set the Home view asks for when it loads a day.
Json home_view(const AppHandle& app) {
    Json all = Json::array();
    all.push_back(sel::select_timeline_triggers(app, kFrom, kTo));
    all.push_back(sel::select_daily_productivity_reports(app, kFrom, kTo));
    all.push_back(sel::select_daily_keyword_reports(app, kFrom, kTo));
    all.push_back(sel::select_daily_category_reports(app, kFrom, kTo));
    all.push_back(sel::select_triggers_with_pagination(app, kFrom, kTo, 1, 17));
    return all;
}
DAY_VIEW_BENCH(HomeView, home_view(app))

}  // namespace

BENCHMARK(BM_Timeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Productivity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DailyKeywordReports)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DailyCategoryReports)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstTriggerPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomeView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Timeline_Analyzed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Productivity_Analyzed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DailyKeywordReports_Analyzed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DailyCategoryReports_Analyzed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstTriggerPage_Analyzed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomeView_Analyzed)->Unit(benchmark::kMillisecond);
