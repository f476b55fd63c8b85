// Command calls from the page, as the bridge hands them to dispatch_command, over a file database
// while the real tracker thread stores spans at the same time.
//
// An input is up to 16 lines, each "<command name> <JSON arguments>" (the JSON may be missing);
// its calls are dispatched together, so they run side by side as the page's calls do. Every call
// must be answered exactly once, within a minute; the database must pass its checks every 500
// inputs and when the run ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.hpp"
#include "commands/services.hpp"
#include "common/errors.hpp"
#include "common/json_limits.hpp"
#include "harness.hpp"
#include "state/app_state.hpp"

namespace {

using namespace orrely;

// open_url records instead of starting xdg-open; the file dialogs answer a path in the scratch
// directory, or cancel, in turn.
class NoOpener final : public commands::Opener {
  public:
    void open(const std::string&) override {}
};

class ScriptedDialogs final : public commands::FileDialogs {
  public:
    explicit ScriptedDialogs(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::optional<std::filesystem::path> open_file() override { return pick("exported.sqlite3"); }
    std::optional<std::filesystem::path> save_file() override { return pick("exported.sqlite3"); }

  private:
    std::optional<std::filesystem::path> pick(const char* name) {
        if (turn_.fetch_add(1) % 2) return std::nullopt;
        return dir_ / name;
    }
    std::filesystem::path dir_;
    std::atomic<unsigned> turn_{0};
};

struct Run {
    fuzz::ScratchDir dir{"orrely-fuzz-bridge"};
    AppHandle app;
    std::unique_ptr<fuzz::WindowFeeder> feeder;
    std::uint64_t inputs = 0;
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> failed_calls{0};
    // Commands that change links or day totals on purpose leave totals that no longer match the
    // spans; deleting all data starts afresh.
    std::atomic<bool> totals_kept{true};
};

Run* g_run = nullptr;

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void check(const char* when) {
    std::vector<std::string> problems;
    {
        auto db = g_run->app.app_state().db.lock();
        problems = fuzz::check_database(*db, {g_run->totals_kept.load()});
    }
    for (const auto& p : problems) std::fprintf(stderr, "%s: %s\n", when, p.c_str());
    if (!problems.empty()) finding(std::to_string(problems.size()) + " database problems " + when);
}

void at_end() {
    if (!g_run) return;
    g_run->feeder->stop();
    check("at the end of the run");
    std::fprintf(stderr,
                 "bridge: %llu inputs, %llu calls (%llu answered with an error), %llu windows, "
                 "day-total check %s, 0 findings\n",
                 static_cast<unsigned long long>(g_run->inputs), static_cast<unsigned long long>(g_run->calls.load()),
                 static_cast<unsigned long long>(g_run->failed_calls.load()),
                 static_cast<unsigned long long>(g_run->feeder->sent()),
                 !g_run->totals_kept.load() ? "skipped after a command that changes totals"
                 : fuzz::has_day_total_check() ? "on"
                                              : "links only");
}

bool changes_totals_on_purpose(std::string_view name) {
    return name == "delete_all_trigger_keywords_by_keyword_id" || name == "delete_category" ||
           name == "delete_category_keyword" || name == "import_database" || name == "update_keywords" ||
           name == "update_categories" || name == "disable_keyword" || name == "insert_category_keyword" ||
           name == "insert_category_keyword_by_id";
}

// One call in flight: its answers are counted as they come, on whichever thread answers.
struct Pending {
    std::string name;
    std::mutex mutex;
    std::condition_variable cv;
    int answers = 0;
    bool ok = false;
};

std::shared_ptr<Pending> dispatch(const std::string& name, const nlohmann::json& args) {
    auto pending = std::make_shared<Pending>();
    pending->name = name;
    dispatch_command(g_run->app, name, args, [pending](bool ok, nlohmann::ordered_json value) {
        if (!ok && !value.is_string())
            finding(pending->name + " failed with a value that is not a text: " + value.dump());
        std::lock_guard lock(pending->mutex);
        if (++pending->answers > 1) finding(pending->name + " answered more than once");
        pending->ok = ok;
        pending->cv.notify_all();
    });
    return pending;
}

// Waits for every call of one input, which ran side by side on the command workers.
void wait_all(const std::vector<std::shared_ptr<Pending>>& calls) {
    bool changed_totals = false;
    bool deleted_all = false;
    for (const auto& p : calls) {
        std::unique_lock lock(p->mutex);
        if (!p->cv.wait_for(lock, std::chrono::seconds(60), [&] { return p->answers > 0; }))
            finding(p->name + " was not answered within a minute");
        g_run->calls.fetch_add(1);
        if (!p->ok) g_run->failed_calls.fetch_add(1);
        changed_totals = changed_totals || (p->ok && changes_totals_on_purpose(p->name));
        deleted_all = deleted_all || (p->ok && p->name == "delete_all_data");
    }
    if (changed_totals)
        g_run->totals_kept = false;
    else if (deleted_all)
        g_run->totals_kept = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("TZ", "Europe/Berlin", 1);
    g_run = new Run();
    g_run->app = fuzz::open_app(g_run->dir.path());
    g_run->app.manage<commands::Opener>(std::make_shared<NoOpener>());
    g_run->app.manage<commands::FileDialogs>(std::make_shared<ScriptedDialogs>(g_run->dir.path()));
    g_run->feeder = std::make_unique<fuzz::WindowFeeder>(g_run->app, std::make_shared<fuzz::SteppingClock>(7),
                                                         std::chrono::microseconds(2000));
    std::atexit(at_end);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::shared_ptr<Pending>> calls;
    int lines = 0;
    while (!input.empty() && lines++ < 16) {
        auto end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        auto space = line.find(' ');
        std::string name(line.substr(0, space));
        nlohmann::json args = nlohmann::json::object();
        if (space != std::string_view::npos) {
            try {
                args = parse_json_limited(line.substr(space + 1));
            } catch (const JsonError&) {
                continue;  // the bridge refuses it before any command sees it
            }
            // The bridge's rule: an object of arguments, or nothing.
            if (args.is_null()) args = nlohmann::json::object();
            if (!args.is_object()) continue;
        }
        calls.push_back(dispatch(name, args));
    }
    wait_all(calls);
    if (++g_run->inputs % 500 == 0) check("during the run");
    return 0;
}
