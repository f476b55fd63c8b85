// Every query of the interface's pages on a database holding a year of activity: about 1,000,000
// triggers, 600,000 keyword links, 100,000 focus rows and the per-day totals, with the indexes the
// application creates when it opens a database. The database is built once, in a temporary file,
// with bulk inserts.
//
// Home/<day>/...: the Home view's queries for a recent day, an old one and an empty one (a day
// without activity inside the year). Category/..., Keyword/...: a detail page's queries, with its
// chart's per-day totals over 30 and 365 days. Reports/<n>d/...: the Reports page over n days.
// Set/...: a whole page's queries together (not a single query). The "Analyzed" variants run the
// same after ANALYZE, as on a database that carries planner statistics. The last line names the
// slowest single query.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commands/json.hpp"
#include "commands/select_commands.hpp"
#include "common/time.hpp"
#include "state/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/database.hpp"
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
const sys_days kRecentDay = sys_days(year{2026} / December / 14);
const sys_days kOldDay = sys_days(year{2026} / February / 10);
const sys_days kEmptyDay = sys_days(year{2026} / August / 15);  // no activity recorded that day
constexpr std::int64_t kCategory = 7;
constexpr std::int64_t kKeyword = 42;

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
        create_query_indexes(conn);
        // The connection settings of the application's own.
        conn.pragma("journal_mode", "WAL");
        conn.pragma("temp_store", "MEMORY");
        conn.pragma("mmap_size", std::int64_t{50000000});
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
            if (kFirstDay + days(d) == kEmptyDay) continue;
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

Instant day_start(sys_days d) { return Instant(d); }
Instant day_end(sys_days d) { return Instant(d) + hours(23) + minutes(59) + seconds(59); }

using Query = std::function<Json(const AppHandle&)>;

struct Case {
    std::string name;
    Query query;
    bool single;  // one command; false for a page's whole set
};

// The chart of a detail page or of Reports asks one command per day of the range.
Json per_day(const AppHandle& app, int n, const std::function<Json(const AppHandle&, Instant, Instant)>& one) {
    Json all = Json::array();
    for (int i = n - 1; i >= 0; --i) {
        const sys_days d = kRecentDay - days(i);
        all.push_back(one(app, day_start(d), day_end(d)));
    }
    return all;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    const struct {
        const char* name;
        sys_days day;
    } home_days[] = {{"recent", kRecentDay}, {"old", kOldDay}, {"empty", kEmptyDay}};
    for (const auto& d : home_days) {
        const Instant from = day_start(d.day), to = day_end(d.day);
        const std::string p = std::string("Home/") + d.name + "/";
        out.push_back({p + "Timeline", [=](auto& app) { return sel::select_timeline_triggers(app, from, to); }, true});
        out.push_back({p + "Productivity",
                       [=](auto& app) { return sel::select_daily_productivity_reports(app, from, to); }, true});
        out.push_back({p + "CategoryReports",
                       [=](auto& app) { return sel::select_daily_category_reports(app, from, to); }, true});
        out.push_back({p + "KeywordReports",
                       [=](auto& app) { return sel::select_daily_keyword_reports(app, from, to); }, true});
        out.push_back({p + "TriggerPage",
                       [=](auto& app) { return sel::select_triggers_with_pagination(app, from, to, 1, 17); }, true});
        out.push_back({p + "TriggerPage5",
                       [=](auto& app) { return sel::select_triggers_with_pagination(app, from, to, 5, 17); }, true});
        out.push_back({"Set/Home/" + std::string(d.name),
                       [=](auto& app) {
                           Json all = Json::array();
                           all.push_back(sel::select_timeline_triggers(app, from, to));
                           all.push_back(sel::select_daily_productivity_reports(app, from, to));
                           all.push_back(sel::select_daily_category_reports(app, from, to));
                           all.push_back(sel::select_daily_keyword_reports(app, from, to));
                           all.push_back(sel::select_triggers_with_pagination(app, from, to, 1, 17));
                           all.push_back(sel::select_all_uncategorized_triggers_with_pagination(app, 1, 100));
                           return all;
                       },
                       false});
    }
    out.push_back({"Home/UncategorizedCount",
                   [](auto& app) { return sel::select_all_uncategorized_triggers_with_pagination(app, 1, 100); },
                   true});

    out.push_back({"Category/Lookup",
                   [](auto& app) {
                       return Json::array({sel::select_category_by_id(app, kCategory),
                                           sel::select_category_keywords(app, kCategory)});
                   },
                   true});
    out.push_back({"Category/TriggerPage",
                   [](auto& app) { return sel::select_category_triggers_with_pagination(app, kCategory, 1, 17); },
                   true});
    out.push_back({"Category/TriggerPage20",
                   [](auto& app) { return sel::select_category_triggers_with_pagination(app, kCategory, 20, 17); },
                   true});
    out.push_back({"Keyword/Lookup",
                   [](auto& app) {
                       return Json::array({sel::select_keyword_by_id(app, kKeyword),
                                           sel::select_keyword_categories(app, kKeyword)});
                   },
                   true});
    out.push_back({"Keyword/TriggerPage",
                   [](auto& app) { return sel::select_keyword_triggers_with_pagination(app, kKeyword, 1, 17); },
                   true});
    out.push_back({"Keyword/TriggerPage20",
                   [](auto& app) { return sel::select_keyword_triggers_with_pagination(app, kKeyword, 20, 17); },
                   true});
    for (int n : {30, 365}) {
        const std::string span = std::to_string(n) + "d";
        const Instant from = day_start(kRecentDay - days(n - 1)), to = day_end(kRecentDay);
        out.push_back({"Set/Category/Chart" + span,
                       [=](auto& app) {
                           return per_day(app, n, [](auto& a, Instant f, Instant t) {
                               return sel::select_category_reports(a, kCategory, f, t);
                           });
                       },
                       false});
        out.push_back({"Set/Keyword/Chart" + span,
                       [=](auto& app) {
                           return per_day(app, n, [](auto& a, Instant f, Instant t) {
                               return sel::select_keyword_reports(a, kKeyword, f, t);
                           });
                       },
                       false});
        const std::string p = "Reports/" + span + "/";
        out.push_back({p + "Productivity",
                       [=](auto& app) { return sel::select_daily_productivity_reports(app, from, to); }, true});
        out.push_back({p + "CategoryReports",
                       [=](auto& app) { return sel::select_daily_category_reports(app, from, to); }, true});
        out.push_back({p + "KeywordReports",
                       [=](auto& app) { return sel::select_daily_keyword_reports(app, from, to); }, true});
        out.push_back({"Set/Reports/Chart" + span,
                       [=](auto& app) {
                           return per_day(app, n, [](auto& a, Instant f, Instant t) {
                               return sel::select_daily_productivity_reports(a, f, t);
                           });
                       },
                       false});
    }
    // One point of a chart: the statement is the same whatever the range.
    const Instant from = day_start(kRecentDay), to = day_end(kRecentDay);
    out.push_back({"Category/DayTotal",
                   [=](auto& app) { return sel::select_category_reports(app, kCategory, from, to); }, true});
    out.push_back({"Keyword/DayTotal",
                   [=](auto& app) { return sel::select_keyword_reports(app, kKeyword, from, to); }, true});
    return out;
}

// Prints the usual table, then the slowest single query of each series (plain, analyzed).
class SlowestReporter : public benchmark::ConsoleReporter {
  public:
    SlowestReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name();
            if (name.find("Set/") != std::string::npos) continue;
            const bool analyzed = name.rfind("Analyzed/", 0) == 0;
            Slowest& s = analyzed ? analyzed_ : plain_;
            const double ms = run.GetAdjustedRealTime() * to_ms(run.time_unit);
            const double cpu_ms = run.GetAdjustedCPUTime() * to_ms(run.time_unit);
            if (ms > s.ms) s = {name, ms, cpu_ms};
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("slowest query: %s %.2f ms (CPU %.2f ms); after ANALYZE: %s %.2f ms (CPU %.2f ms); goal: under 50 ms\n",
                    plain_.name.c_str(), plain_.ms, plain_.cpu_ms, analyzed_.name.c_str(), analyzed_.ms,
                    analyzed_.cpu_ms);
    }

  private:
    struct Slowest {
        std::string name = "none";
        double ms = 0;
        double cpu_ms = 0;
    };
    static double to_ms(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1e-6;
            case benchmark::kMicrosecond: return 1e-3;
            case benchmark::kMillisecond: return 1;
            case benchmark::kSecond: return 1e3;
        }
        return 1;
    }
    Slowest plain_, analyzed_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Plain first: ANALYZE cannot be undone on the shared database.
    for (bool analyzed : {false, true}) {
        for (Case c : cases()) {
            const std::string name = (analyzed ? "Analyzed/" : "") + c.name;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [query = c.query, analyzed](benchmark::State& state) {
                                             auto& db = DayViewDatabase::get();
                                             if (analyzed) db.analyze();
                                             for (auto _ : state) benchmark::DoNotOptimize(query(db.app()));
                                         })
                ->Unit(benchmark::kMillisecond);
        }
    }
    SlowestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
