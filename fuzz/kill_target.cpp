// The kill suite's program.
//   kill_target run DIR    the real tracker thread stores scripted windows as fast as it can over
//                          DIR/.sqlite3 until the process is killed
//   kill_target check DIR  reopens the database through the application's open path, stores the
//                          span the killed process left open (as the next start does) and checks
//                          that it was stored once, with its journal's window and length, or not at
//                          all when it was stored before the kill; then checks the database;
//                          prints one line per problem and exits 1 when there is any
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <utility>
#include <vector>
#include <string>
#include <thread>

#include <fstream>
#include <sstream>

#include "harness.hpp"
#include "state/app_state.hpp"
#include "tracker/day_split.hpp"
#include "tracker/span_journal.hpp"

using namespace orrely;

namespace {

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::int64_t count_starting_at(storage::Connection& db, Instant from) {
    auto s = db.prepare("SELECT count(*) FROM triggers WHERE date_from = ?1;");
    s.bind(1, format_stored_utc(from));
    s.step();
    return s.get_i64(0);
}

// The next start's recovery of the span the killed process left open, checked against the journal
// it left: returns what happened ("none", "stored before", "too short", "recovered").
std::string recover_left_span(const AppHandle& app, std::vector<std::string>& problems) {
    auto& journal = app.state<tracker::OpenSpanJournal>();
    // The file in the data directory and its copy in the runtime directory, as the kill left them.
    std::vector<std::pair<std::filesystem::path, std::string>> left_files;
    for (const auto& file : {std::optional(journal.file()), journal.runtime_copy()}) {
        if (!file || !std::filesystem::exists(*file)) continue;
        left_files.emplace_back(*file, file_text(*file));
        if (!tracker::read_span_journal(*file)) problems.push_back("journal: " + file->string() + " is not a span");
    }
    // The newest span they describe is the one open at the kill; an older one in the file the
    // copy has moved past was stored before.
    const std::vector<tracker::JournaledSpan> all_left = journal.left_spans();
    const std::optional<tracker::JournaledSpan> left =
        all_left.empty() ? std::nullopt : std::optional(all_left.back());
    if (all_left.size() > 1 &&
        count_starting_at(*app.app_state().db.lock(), all_left.front().window.date_from.instant) != 1)
        problems.push_back("journal: the older span of the two files was not stored before the kill");
    std::int64_t before = 0, same_start_before = 0;
    {
        auto db = app.app_state().db.lock();
        before = db->query_i64("SELECT count(*) FROM triggers");
        if (left) same_start_before = count_starting_at(*db, left->window.date_from.instant);
    }
    if (same_start_before > 1) problems.push_back("journal: the open span was stored twice before the kill");

    auto state = tracker::TrackerState::starting_at(now_local());
    const bool stored = tracker::recover_open_span(app, state, journal);
    for (const auto& [file, text] : left_files)
        if (std::filesystem::exists(file)) problems.push_back("journal: " + file.string() + " is still there after recovery");

    std::string what = "none";
    std::int64_t after = 0;
    {
        auto db = app.app_state().db.lock();
        after = db->query_i64("SELECT count(*) FROM triggers");
        if (left) {
            const std::int64_t seconds =
                tracker::span_seconds(left->window.date_from.instant, left->confirmed);
            const bool due = same_start_before == 0 && seconds >= tracker::kMinimumSpanSeconds;
            what = same_start_before ? "stored before" : due ? "recovered" : "too short";
            if (stored != due || after != before + (due ? 1 : 0))
                problems.push_back("journal: " + std::to_string(after - before) +
                                   " span(s) stored for a journal that " +
                                   (due ? "needed one" : "needed none"));
            if (due) {
                auto s = db->prepare(
                    "SELECT title IS ?1, url IS ?2, executable_name IS ?3, bundle_identifier IS ?4, date_to, "
                    "(SELECT count(*) FROM focused_triggers f WHERE f.trigger_id = t.id), "
                    "(SELECT group_concat(keyword_id) FROM trigger_keywords k WHERE k.trigger_id = t.id) "
                    "FROM triggers t WHERE date_from = ?5;");
                s.bind(1, left->window.title)
                    .bind(2, left->window.url)
                    .bind(3, left->window.executable_name)
                    .bind(4, left->window.bundle_identifier)
                    .bind(5, format_stored_utc(left->window.date_from.instant));
                if (!s.step()) {
                    problems.push_back("journal: the recovered span is not stored");
                } else {
                    if (!s.get_i64(0) || !s.get_i64(1) || !s.get_i64(2) || !s.get_i64(3))
                        problems.push_back("journal: the recovered span has other texts than its journal");
                    if (s.get_text(4) != format_stored_utc(left->confirmed))
                        problems.push_back("journal: the recovered span ends at " + s.get_text(4) +
                                           ", not at " + format_stored_utc(left->confirmed));
                    if (s.get_i64(5) != 0) problems.push_back("journal: the recovered span has a focus mark");
                    // Matched afresh at the recovery; nothing changed the keywords since, so the
                    // attribution is the one the journal names.
                    std::vector<std::int64_t> journaled = left->keywords, stored;
                    std::sort(journaled.begin(), journaled.end());
                    std::string keywords;
                    for (std::int64_t k : journaled) keywords += (keywords.empty() ? "" : ",") + std::to_string(k);
                    const std::string linked_text = s.is_null(6) ? "" : s.get_text(6);
                    std::stringstream ids(linked_text);
                    for (std::string id; std::getline(ids, id, ',');) stored.push_back(std::stoll(id));
                    std::sort(stored.begin(), stored.end());
                    std::string linked;
                    for (std::int64_t k : stored) linked += (linked.empty() ? "" : ",") + std::to_string(k);
                    if (linked != keywords)
                        problems.push_back("journal: the recovered span is linked to [" + linked +
                                           "], its journal to [" + keywords + "]");
                }
            }
        }
    }
    // A process killed after the recovery stored the span but before it removed the file: the next
    // start must store nothing more.
    if (left) {
        for (const auto& [file, text] : left_files) {
            std::ofstream out(file, std::ios::binary);
            out << text;
        }
        tracker::recover_open_span(app, state, journal);
        if (app.app_state().db.lock()->query_i64("SELECT count(*) FROM triggers") != after)
            problems.push_back("journal: a second start stored the recovered span again");
    }
    return what;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "run") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: kill_target run|check DIR\n");
        return 2;
    }
    ::setenv("TZ", "Europe/Berlin", 1);
    const std::filesystem::path dir = argv[2];
    try {
        AppHandle app = fuzz::open_app(dir);
        if (std::strcmp(argv[1], "run") == 0) {
            // A different walk through time on each run, so spans land on many days.
            auto clock = std::make_shared<fuzz::SteppingClock>(static_cast<std::uint64_t>(::getpid()));
            // Paced near the rate the tracker stores spans, so the queue stays short.
            fuzz::WindowFeeder feeder(app, clock, std::chrono::microseconds(100));
            std::fprintf(stdout, "running\n");
            std::fflush(stdout);
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
        }
        std::vector<std::string> problems;
        const std::string recovery = recover_left_span(app, problems);
        std::int64_t spans = 0;
        {
            auto db = app.app_state().db.lock();
            // Only the tracker wrote: nothing was deleted.
            for (auto& p : fuzz::check_database(*db, {.nothing_deleted = true}))
                problems.push_back(std::move(p));
            spans = db->query_i64("SELECT count(*) FROM triggers");
        }
        for (const auto& p : problems) std::printf("%s\n", p.c_str());
        std::printf("spans %lld, problems %zu, open span %s\n", static_cast<long long>(spans),
                    problems.size(), recovery.c_str());
        return problems.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::printf("cannot open the database: %s\n", e.what());
        return 1;
    }
}
