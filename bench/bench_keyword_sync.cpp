// One pass of the keyword exchange over a downloaded list of 60,000 new keywords, against a
// loopback server, on a database file opened as the application opens it. Besides the pass's own
// time it reports the longest time another thread (as a page's query or the tracker would) waited
// for db while the pass ran: the pass releases db between batches, so that wait is at most one
// batch long.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench_temp_dir.hpp"
#include "exchange/keyword_sync.hpp"
#include "state/app_handle.hpp"
#include "state/database.hpp"
#include "storage/migrations.hpp"
#include "storage/sqlite.hpp"
#include "tracker/generate_matcher.hpp"

namespace {

using namespace orrely;
using Clock = std::chrono::steady_clock;

constexpr int kKeywords = 60'000;

std::string keyword_list() {
    std::string body = "{";
    for (int i = 0; i < kKeywords; ++i) {
        body += (i ? ",\"" : "\"") + std::string("crowd keyword ") + std::to_string(i) +
                "\":{\"productive_votes\":" + std::to_string(3 + i % 5) +
                ",\"unproductive_votes\":1,\"neutral_votes\":2,\"check_in_title\":true,\"check_in_url\":" +
                (i % 2 ? "true" : "false") + ",\"check_in_executable_name\":false,\"categories\":[\"Crowd " +
                std::to_string(i % 60) + "\"]}";
    }
    return body + "}";
}

class ListServer {
  public:
    explicit ListServer(std::string list) : list_(std::move(list)) {
        server_.Get("/keywords.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(list_, "application/json");
        });
        server_.Post("/keywords/submit", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ListServer() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    std::string list_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// The schema, seed and query indexes on a file in WAL mode, as open_database leaves it.
AppHandle fresh_app(const std::filesystem::path& file) {
    auto db = storage::Connection::open(file.string());
    db.pragma("journal_mode", "WAL");
    db.pragma("synchronous", "NORMAL");
    db.pragma("foreign_keys", "OFF");
    storage::apply_migrations(storage::load_migrations(), db);
    db.pragma("foreign_keys", "ON");
    create_query_indexes(db);
    AppHandle app;
    app.manage(std::make_shared<AppState>(std::move(db)));
    tracker::generate_matcher(app);
    return app;
}

void BM_KeywordListPass(benchmark::State& bench) {
    ListServer server(keyword_list());
    exchange::ExchangeOptions options;
    options.base_url = server.base();
    double longest_wait_ms = 0, longest_rebuild_ms = 0;
    int run = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        bench::TempDir dir;
        AppHandle app = fresh_app(dir.path() / ("run" + std::to_string(run++) + ".sqlite3"));
        // Another thread asks for db every 2 ms, as pages and the tracker do, and notes its longest wait.
        std::atomic<bool> running{true};
        std::thread prober([&] {
            while (running.load()) {
                const auto asked = Clock::now();
                {
                    auto db = app.app_state().db.lock();
                    const double waited =
                        std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
                    longest_wait_ms = std::max(longest_wait_ms, waited);
                    db->query_i64("SELECT COUNT(*) FROM categories;");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        bench.ResumeTiming();
        exchange::keyword_sync_pass(app, options);
        bench.PauseTiming();
        running.store(false);
        prober.join();
        if (app.app_state().db.lock()->query_i64("SELECT COUNT(*) FROM keywords WHERE submitted = FALSE") != 0)
            bench.SkipWithError("keywords left unsubmitted");
        // The pass ends with a rebuild of the matchers, which holds db throughout (as at start-up);
        // timed again on its own to show how much of the longest wait it is.
        const auto rebuild = Clock::now();
        tracker::generate_matcher(app);
        longest_rebuild_ms = std::max(
            longest_rebuild_ms, std::chrono::duration<double, std::milli>(Clock::now() - rebuild).count());
        bench.ResumeTiming();
    }
    bench.counters["keywords"] = kKeywords;
    bench.counters["longest_db_wait_ms"] = longest_wait_ms;
    bench.counters["matcher_rebuild_ms"] = longest_rebuild_ms;
}
BENCHMARK(BM_KeywordListPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
