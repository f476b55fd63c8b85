#include "tracker/span_journal.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>

#include <sqlite3.h>
#include <sys/stat.h>

#include "common/channel.hpp"
#include "storage/migrations.hpp"
#include "support/temp_dir.hpp"
#include "tracker/consistency.hpp"
#include "tracker/generate_matcher.hpp"
#include "tracker/session_end.hpp"
#include "tracker/span_saving.hpp"
#include "tracker_fixtures.hpp"

using namespace orrely;
using namespace orrely::tracker;
using namespace orrely::tracker::testing;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void put_file(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// A database file in write-ahead-log mode, as the application opens it, that another connection can
// lock. Busy waits are off, so a locked database refuses at once.
storage::Connection live_file(const std::filesystem::path& path) {
    auto conn = storage::Connection::open(path.string());
    conn.pragma("journal_mode", "WAL");
    conn.pragma("foreign_keys", "OFF");
    storage::apply_migrations(storage::load_migrations(), conn);
    conn.pragma("foreign_keys", "ON");
    sqlite3_busy_timeout(conn.raw(), 0);
    return conn;
}

// Another program holding a write lock on the database for as long as it lives.
class WriteLock {
  public:
    explicit WriteLock(const std::filesystem::path& db) : conn_(storage::Connection::open(db.string())) {
        conn_.execute("BEGIN IMMEDIATE");
    }
    ~WriteLock() { conn_.execute("ROLLBACK"); }

  private:
    storage::Connection conn_;
};

// The tracker as its thread runs it, on a test clock: every message is followed by the journal's
// keep, and tick() is the executor's wait running out with no message. crash() drops everything
// in memory, as a SIGKILL would, and restart() is the next start's recovery.
class SpanJournalTest : public ::testing::Test {
  public:
    void SetUp() override {
        journal_ = std::make_shared<OpenSpanJournal>(dir_ / kOpenSpanFileName, runtime_copy_);
        t_.app.manage(journal_);
        work_ = t_.add_category("Work");
        code_ = t_.add_keyword({"code", true, {work_}});
        generate_matcher(t_.app);
        clock_.set_steady(SteadyInstant{} + 1000h);
        state_ = TrackerState::starting_at(clock_.now_stamp());
    }
    void TearDown() override {
        // Each case's stored spans add up in the day totals, to the second.
        EXPECT_EQ(check_day_totals(t_.db(), {.nothing_deleted = !keyword_deleted_}),
                  std::vector<Difference>{});
    }

    void message(notification::Notification m) {
        handle_notification(t_.app, state_, std::move(m), clock_);
        journal_->keep(t_.app, state_, clock_);
    }
    // A window observed `d` after the last moment.
    void after(std::chrono::nanoseconds d, std::optional<std::string> title,
               std::optional<std::string> url = {}) {
        clock_.advance(d);
        Window w = Window::empty(clock_.now_stamp());
        w.title = std::move(title);
        w.url = std::move(url);
        w.executable_name = "App";
        w.bundle_identifier = "org.example.app";
        message(notification::NewWindow{std::move(w)});
    }
    // Time passes with no message; the executor's wait ends whenever the journal is due.
    void idle(std::chrono::nanoseconds d) {
        for (auto left = d;;) {
            journal_->keep(t_.app, state_, clock_);
            const auto due = journal_->due_in(state_, clock_);
            if (!due || *due > left) {
                clock_.advance(left);
                return;
            }
            clock_.advance(*due);
            left -= *due;
        }
    }
    // The executor's retry of the spans that wait, as when its wait runs out.
    void retry() {
        save_span(t_.app, state_, std::nullopt);
        journal_->keep(t_.app, state_, clock_);
    }
    bool end_session() {
        auto saved = std::make_shared<std::promise<bool>>();
        auto done = saved->get_future();
        message(notification::SessionEnd{clock_.now_stamp(), saved});
        return done.get();
    }
    // A SIGKILL: nothing in memory survives; the next start recovers what the journal says.
    bool crash_and_restart() {
        state_ = TrackerState::starting_at(clock_.now_stamp());
        renew_journal();
        return recover_open_span(t_.app, state_, *journal_);
    }
    // The journal keeps a copy in a runtime directory from here on.
    void with_runtime_copy() {
        std::filesystem::create_directories(runtime_.path() / "run");
        runtime_copy_ = runtime_.path() / "run" / "open-span";
        renew_journal();
    }
    // A new process's journal, knowing nothing of the files, where the application finds it (it
    // keeps the first value managed under a type).
    void renew_journal() {
        std::destroy_at(journal_.get());
        std::construct_at(journal_.get(), dir_ / kOpenSpanFileName, runtime_copy_);
    }
    std::filesystem::path file() const { return dir_ / kOpenSpanFileName; }
    std::vector<std::string> spans() {
        return t_.rows(
            "SELECT coalesce(title, '-'), date_from, date_to, "
            "coalesce((SELECT group_concat(keyword_id) FROM trigger_keywords k WHERE k.trigger_id = t.id), "
            "'u') "
            "|| (CASE WHEN id IN (SELECT trigger_id FROM focused_triggers) THEN ' focus' ELSE '' END) "
            "FROM triggers t ORDER BY id");
    }
    std::string at(int h, int m, int s, long long ns = 0) {
        return format_stored_utc(local(2026, 6, 10, h, m, s, ns).instant);
    }

    ScopedTz tz_{"UTC"};
    test::TempDir data_, runtime_;
    std::filesystem::path dir_ = data_.path();
    std::filesystem::path db_file_ = dir_ / ".sqlite3";
    TestApp t_{live_file(db_file_)};
    std::optional<std::filesystem::path> runtime_copy_;
    std::shared_ptr<OpenSpanJournal> journal_;
    FakeClock clock_{local(2026, 6, 10, 9, 0, 0)};
    TrackerState state_ = TrackerState::starting_at(Stamp{});
    std::int64_t work_ = 0, code_ = 0;
    bool keyword_deleted_ = false;
};

}  // namespace

TEST_F(SpanJournalTest, AfterACrashTheOpenSpanIsStoredUpToItsLastConfirmedMoment) {
    after(1s, "code review");  // "code review" open from 09:00:01 (nothing was current before it)
    idle(40s);                 // 09:00:41: confirmed every 5 s
    clock_.advance(3s);        // killed at 09:00:44, 3 s after the last confirmation
    EXPECT_TRUE(crash_and_restart());
    EXPECT_EQ(spans(), (std::vector<std::string>{"code review|" + at(9, 0, 1) + "|" + at(9, 0, 41) + "|" +
                                                 std::to_string(code_)}));
    EXPECT_EQ(t_.rows("SELECT keyword_id, seconds FROM daily_keyword_reports"),
              (std::vector<std::string>{std::to_string(code_) + "|40"}));
    EXPECT_FALSE(std::filesystem::exists(file()));
    // Nothing more at the start after.
    EXPECT_FALSE(crash_and_restart());
    EXPECT_EQ(spans().size(), 1u);
}

TEST_F(SpanJournalTest, AtMostTheJournalIntervalIsLost) {
    // Windows every 1.7 s, and a crash at each moment of the last interval: what is stored of the
    // time before the crash falls short by kJournalInterval at most.
    for (int kill_after_ms : {0, 900, 2500, 4999}) {
        SCOPED_TRACE(kill_after_ms);
        for (const char* table : {"trigger_keywords", "uncategorized_triggers", "focused_triggers",
                                  "daily_keyword_reports", "daily_category_reports", "triggers"})
            t_.db().execute(std::string("DELETE FROM ") + table + ";");
        clock_.advance(1h);
        crash_and_restart();
        // Nothing is current before the first window, 1.7 s from here.
        const Instant started = clock_.now_local().instant + 1700ms;
        for (int i = 0; i < 12; ++i) after(1700ms, "window " + std::to_string(i % 3));
        idle(std::chrono::milliseconds(kill_after_ms));
        const Instant killed = clock_.now_local().instant;
        crash_and_restart();
        const auto stored = t_.db().query_i64(
            "SELECT coalesce(sum(CAST(round((julianday(date_to) - julianday(date_from)) * 86400000) AS "
            "INTEGER)), 0) "
            "FROM triggers");
        const auto lost =
            std::chrono::duration_cast<std::chrono::milliseconds>(killed - started).count() - stored;
        EXPECT_GE(lost, 0);
        EXPECT_LE(lost, std::chrono::duration_cast<std::chrono::milliseconds>(kJournalInterval).count());
        EXPECT_EQ(t_.count("SELECT count(*) FROM (SELECT date_from FROM triggers GROUP BY date_from HAVING "
                           "count(*) > 1)"),
                  0);
    }
}

TEST_F(SpanJournalTest, NoSpanIsStoredTwiceWhereverTheProcessIsKilled) {
    // Each case: the journal as the disk holds it at a kill between a span's store and the journal's
    // next update (a copy taken before), put back; the next start must add nothing.
    struct Case {
        const char* name;
        std::function<void(SpanJournalTest&)> store;
    };
    const std::vector<Case> cases = {
        {"the next window closes it", [](SpanJournalTest& t) { t.after(2s, "plain"); }},
        {"the user goes away",
         [](SpanJournalTest& t) {
             t.clock_.advance(2s);
             t.message(notification::UserAway{t.clock_.now_stamp()});
         }},
        {"no window is active",
         [](SpanJournalTest& t) {
             t.clock_.advance(2s);
             t.message(notification::NoWindow{t.clock_.now_stamp()});
         }},
        {"the session ends", [](SpanJournalTest& t) { EXPECT_TRUE(t.end_session()); }},
        {"the display is lost",
         [](SpanJournalTest& t) {
             auto saved = std::make_shared<std::promise<bool>>();
             t.message(notification::CaptureLost{t.clock_.now_stamp(), saved});
         }},
        {"the recovery stored it", [](SpanJournalTest& t) { EXPECT_TRUE(t.crash_and_restart()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock_.advance(1h);
        crash_and_restart();
        after(1s, "code review");
        idle(12s);
        const std::string kept = file_text(file());
        ASSERT_NE(kept, "");
        const auto before = spans();
        c.store(*this);
        const auto stored = spans();
        ASSERT_GT(stored.size(), before.size());
        put_file(file(), kept);
        EXPECT_FALSE(crash_and_restart());
        EXPECT_EQ(spans(), stored);
        EXPECT_FALSE(std::filesystem::exists(file()));
    }
    EXPECT_EQ(t_.count("SELECT count(*) FROM triggers WHERE title = 'code review'"), 6);
}

TEST_F(SpanJournalTest, TheJournalFollowsTheOpenSpan) {
    after(1s, "code review");
    ASSERT_TRUE(read_span_journal(file()));
    EXPECT_EQ(read_span_journal(file())->window.title, "code review");
    EXPECT_EQ(read_span_journal(file())->keywords, std::vector<std::int64_t>{code_});
    // Written at most every interval, however often the window changes.
    const auto first = file_text(file());
    after(1s, "plain");
    after(1s, "notes");
    EXPECT_EQ(file_text(file()), first);
    // Stored at once: nothing is listed either.
    EXPECT_FALSE(std::filesystem::exists(dir_ / kWaitingSpansFileName));
    after(3s, "notes 2");
    EXPECT_EQ(read_span_journal(file())->window.title, "notes 2");
    EXPECT_EQ(read_span_journal(file())->window.date_from, local(2026, 6, 10, 9, 0, 6));
    EXPECT_EQ(journal_->due_in(state_, clock_), std::chrono::nanoseconds(kJournalInterval));
    // Away, or nothing in front: no open span, no file, and the executor needs no time limit.
    clock_.advance(10s);
    message(notification::UserAway{clock_.now_stamp()});
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(journal_->due_in(state_, clock_), std::nullopt);
    clock_.advance(10s);
    message(notification::UserBack{clock_.now_stamp()});
    ASSERT_TRUE(read_span_journal(file()));
    EXPECT_EQ(read_span_journal(file())->window.date_from, clock_.now_local());
    clock_.advance(10s);
    message(notification::NoWindow{clock_.now_stamp()});
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SpanJournalTest, ASleepEndsTheJournaledSpanAndAKillWhileAsleepStoresNothingMore) {
    after(1s, "code review");
    idle(12s);
    message(notification::SystemSleep{clock_.now_stamp()});  // 09:00:13
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(journal_->due_in(state_, clock_), std::nullopt);
    // Killed while asleep: the span was stored at the sleep, and nothing of the sleep is added.
    clock_.advance(1h);
    EXPECT_FALSE(crash_and_restart());
    EXPECT_EQ(spans(), (std::vector<std::string>{"code review|" + at(9, 0, 1) + "|" + at(9, 0, 13) + "|" +
                                                 std::to_string(code_)}));
    // Quit while asleep stores nothing more either.
    state_ = TrackerState::starting_at(clock_.now_stamp());
    after(1s, "code review");  // 10:00:14
    idle(3s);
    message(notification::SystemSleep{clock_.now_stamp()});  // 10:00:17
    clock_.advance(30s);
    EXPECT_TRUE(end_session());
    EXPECT_EQ(spans().back(),
              "code review|" + at(10, 0, 14) + "|" + at(10, 0, 17) + "|" + std::to_string(code_));
    EXPECT_EQ(spans().size(), 2u);
}

TEST_F(SpanJournalTest, TheExecutorConfirmsTheOpenSpanWithoutMessages) {
    Channel<notification::Notification> channel;
    after(1s, "code review");
    const Instant first = read_span_journal(file())->confirmed;
    clock_.advance(kJournalInterval);
    executor_keeping_journal(t_.app, state_, channel, clock_, *journal_);  // the wait is over at once
    EXPECT_EQ(read_span_journal(file())->confirmed, first + kJournalInterval);
}

TEST_F(SpanJournalTest, QuitStoresTheOpenSpanUpToTheEnd) {
    after(1s, "code review");
    idle(10s);
    clock_.advance(400ms);
    EXPECT_TRUE(end_session());
    EXPECT_EQ(spans().back(),
              "code review|" + at(9, 0, 1) + "|" + at(9, 0, 11, 400'000'000) + "|" + std::to_string(code_));
    EXPECT_FALSE(std::filesystem::exists(file()));
    // Nothing after the end is recorded, and a second end (a signal after Quit) answers at once.
    after(5s, "late");
    EXPECT_TRUE(end_session());
    EXPECT_EQ(spans().size(), 1u);
}

TEST_F(SpanJournalTest, TheRecoveredSpanKeepsOnlyKeywordsThatStillExist) {
    after(1s, "code review");
    idle(20s);
    t_.db().execute("DELETE FROM keywords;");
    keyword_deleted_ = true;
    EXPECT_TRUE(crash_and_restart());
    EXPECT_EQ(spans().back(), "code review|" + at(9, 0, 1) + "|" + at(9, 0, 21) + "|u");
}

TEST_F(SpanJournalTest, ReplacedDataTakesTheJournalWithIt) {
    after(1s, "code review");
    idle(20s);
    t_.app.app_state().data_generation.fetch_add(1);
    forget_open_span(t_.app);
    EXPECT_FALSE(std::filesystem::exists(file()));
    // The tracker has not heard of the change yet: its span is not written again.
    clock_.advance(10s);
    journal_->keep(t_.app, state_, clock_);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_FALSE(crash_and_restart());
}

TEST_F(SpanJournalTest, AnyTitleComesBackExactlyAndADamagedFileIsIgnored) {
    const std::string title = "line one\nline two\nend\n\xff\xfe tail"s;
    after(1s, title, std::string("https://example.org/?q=\n"));
    auto kept = read_span_journal(file());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->window.title, title);
    EXPECT_EQ(kept->window.url, "https://example.org/?q=\n");
    const std::string text = file_text(file());
    for (std::size_t cut : {std::size_t{0}, std::size_t{10}, text.size() / 2, text.size() - 1}) {
        put_file(file(), text.substr(0, cut));
        EXPECT_FALSE(read_span_journal(file()).has_value()) << cut;
    }
    put_file(file(), text.substr(0, text.size() / 2));
    const auto before = spans();
    EXPECT_FALSE(crash_and_restart());
    EXPECT_EQ(spans(), before);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// A span recovered at a start that finds the database locked waits with the new run's spans: it
// moves into the waiting list, and the open span's file follows the new run from its first window,
// so that an end or a crash before the lock goes leaves both for the start after.
TEST_F(SpanJournalTest, ARecoveredSpanThatMustWaitLeavesTheJournalToTheNewRun) {
    const std::filesystem::path list = dir_ / kWaitingSpansFileName;
    const std::string code = std::to_string(code_);
    const std::string recovered = "code review|" + at(9, 0, 1) + "|" + at(9, 0, 21) + "|" + code;
    for (const char* end : {"SIGKILL", "Quit or a signal"}) {
        SCOPED_TRACE(end);
        for (const char* table : {"trigger_keywords", "uncategorized_triggers", "focused_triggers",
                                  "daily_keyword_reports", "daily_category_reports", "triggers"})
            t_.db().execute(std::string("DELETE FROM ") + table + ";");
        clock_.set(local(2026, 6, 10, 9, 0, 0));
        crash_and_restart();
        after(1s, "code review");  // 09:00:01
        idle(20s);                 // confirmed at 09:00:21
        clock_.advance(2s);
        {
            // Another program holds the database at the next start, and at the one after.
            WriteLock lock(db_file_);
            EXPECT_FALSE(crash_and_restart());
            EXPECT_FALSE(std::filesystem::exists(file()));
            ASSERT_EQ(read_waiting_spans(list).size(), 1u);
            EXPECT_FALSE(crash_and_restart());
            ASSERT_EQ(read_waiting_spans(list).size(), 1u);
            EXPECT_EQ(format_stored_utc(read_waiting_spans(list)[0].confirmed), at(9, 0, 21));
            // The new run's window is journaled from its own start.
            after(2s, "plain");  // 09:00:25
            ASSERT_TRUE(read_span_journal(file()));
            EXPECT_EQ(read_span_journal(file())->window.title, "plain");
            EXPECT_EQ(read_span_journal(file())->window.date_from, local(2026, 6, 10, 9, 0, 25));
            idle(12s);  // confirmed at 09:00:35
            clock_.advance(2s);
            if (std::string(end) != "SIGKILL") {
                EXPECT_FALSE(end_session());  // 09:00:39
            }
            EXPECT_EQ(spans(), std::vector<std::string>{});
        }
        // The lock gone, the next start stores both, each once, in order.
        EXPECT_TRUE(crash_and_restart());
        const std::string plain =
            "plain|" + at(9, 0, 25) + "|" + (std::string(end) == "SIGKILL" ? at(9, 0, 35) : at(9, 0, 39)) + "|u";
        EXPECT_EQ(spans(), (std::vector<std::string>{recovered, plain}));
        EXPECT_FALSE(std::filesystem::exists(list));
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_FALSE(crash_and_restart());
        EXPECT_EQ(spans().size(), 2u);
    }
}

// Where the waiting list cannot be written either (no runtime directory, a name in the way in the
// data directory), the recovered span keeps the open span's file as it is until it is stored.
TEST_F(SpanJournalTest, ARecoveredSpanThatCannotBeListedKeepsTheFileAsItIs) {
    const std::filesystem::path list = dir_ / kWaitingSpansFileName;
    after(1s, "code review");  // 09:00:01
    idle(20s);
    clock_.advance(2s);
    const std::string left = file_text(file());
    std::filesystem::create_directory(list.string() + ".new");
    {
        WriteLock lock(db_file_);
        EXPECT_FALSE(crash_and_restart());
        EXPECT_FALSE(std::filesystem::exists(list));
        after(2s, "plain");
        idle(12s);
        EXPECT_EQ(file_text(file()), left);
        EXPECT_FALSE(crash_and_restart());
        EXPECT_EQ(file_text(file()), left);
    }
    EXPECT_TRUE(crash_and_restart());
    EXPECT_EQ(spans(), (std::vector<std::string>{"code review|" + at(9, 0, 1) + "|" + at(9, 0, 21) + "|" +
                                                 std::to_string(code_)}));
}

// A list left with a closed span's end, beside an open span's file that confirmed the same span past
// that end (a confirmation taken behind the switch): the span is stored up to its end.
TEST_F(SpanJournalTest, AListedEndWinsOverALaterConfirmationLeftInTheFile) {
    after(1s, "code review");  // 09:00:01
    {
        WriteLock lock(db_file_);
        after(5s, "notes");  // 09:00:06: "code review" waits, listed
        JournaledSpan late = read_waiting_spans(dir_ / kWaitingSpansFileName).at(0);
        late.confirmed += 3s;
        write_span_journal(file(), late);
    }
    crash_and_restart();
    EXPECT_EQ(spans(), (std::vector<std::string>{"code review|" + at(9, 0, 1) + "|" + at(9, 0, 6) + "|" +
                                                 std::to_string(code_)}));
}

// The same while the run goes on: the retry stores the recovered span once the lock goes, and a
// kill between that store and the list's next write adds nothing at the next start.
TEST_F(SpanJournalTest, ARecoveredSpanThatWaitedIsStoredOnceAtTheRetry) {
    const std::filesystem::path list = dir_ / kWaitingSpansFileName;
    after(1s, "code review");  // 09:00:01
    idle(20s);
    clock_.advance(2s);
    {
        WriteLock lock(db_file_);
        EXPECT_FALSE(crash_and_restart());
        after(2s, "plain");
        idle(12s);
        clock_.advance(kWaitingRetryInterval);
        retry();
        EXPECT_EQ(spans(), std::vector<std::string>{});
    }
    const std::string left = file_text(list);
    const std::string stored = "code review|" + at(9, 0, 1) + "|" + at(9, 0, 21) + "|" + std::to_string(code_);
    retry();
    EXPECT_EQ(spans(), std::vector<std::string>{stored});
    EXPECT_FALSE(std::filesystem::exists(list));
    EXPECT_EQ(read_span_journal(file())->window.title, "plain");
    put_file(list, left);
    crash_and_restart();  // stores "plain" up to its last confirmation, and nothing twice
    EXPECT_EQ(t_.count("SELECT count(*) FROM triggers WHERE title = 'code review'"), 1);
    EXPECT_EQ(spans().size(), 2u);
}

// While another program holds the database, each switch is on file as it happens: the closed span
// in the waiting list with its own end, the window after it in the open span's file from its start.
// A SIGKILL at any moment stores every closed span once with its own end, and the open one up to its
// last confirmation, however late a confirmation of a closed span was taken.
TEST_F(SpanJournalTest, AKillWhileTheDatabaseIsLockedLosesNoClosedSpan) {
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> lengths;  // of the windows, the last one open at the kill
        std::chrono::milliseconds late_confirmation;     // the tracker confirms a span this late
    };
    for (const Case& c : {Case{"4 s, 3 s, 3 s, 1 s", {4000ms, 3000ms, 3000ms, 1000ms}, 0ms},
                          Case{"1.5 s apart", {1500ms, 1500ms, 1500ms, 1500ms, 1500ms, 2500ms}, 0ms},
                          Case{"a confirmation behind a switch", {6000ms, 7000ms, 3000ms}, 1500ms}}) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"trigger_keywords", "uncategorized_triggers", "focused_triggers",
                                  "daily_keyword_reports", "daily_category_reports", "triggers"})
            t_.db().execute(std::string("DELETE FROM ") + table + ";");
        clock_.advance(1h);
        crash_and_restart();
        std::vector<std::string> expected;
        {
            WriteLock lock(db_file_);
            Instant from = clock_.now_local().instant;
            after(0ms, "window 0");
            for (std::size_t i = 0; i < c.lengths.size(); ++i) {
                const bool last = i + 1 == c.lengths.size();
                idle(c.lengths[i] - (i > 0 ? c.late_confirmation : 0ms));
                if (last) break;
                Window next = Window::empty(clock_.now_stamp());
                next.title = "window " + std::to_string(i + 1);
                next.executable_name = "App";
                next.bundle_identifier = "org.example.app";
                // The switch waited behind the tracker: the open span is confirmed past it first.
                clock_.advance(c.late_confirmation);
                journal_->keep(t_.app, state_, clock_);
                message(notification::NewWindow{std::move(next)});
                const Instant to = from + c.lengths[i];
                expected.push_back("window " + std::to_string(i) + "|" + format_stored_utc(from) + "|" +
                                   format_stored_utc(to) + "|u");
                from = to;
            }
            EXPECT_EQ(spans(), std::vector<std::string>{});
        }
        crash_and_restart();
        const std::string open_title = "window " + std::to_string(c.lengths.size() - 1);
        EXPECT_EQ(t_.rows("SELECT title, date_from, date_to, 'u' FROM triggers WHERE title <> '" + open_title +
                          "' ORDER BY date_from"),
                  expected);
        // The open span at the kill: at most the journal's interval lost (a span under a second left
        // of it is not stored).
        const auto open_ms = t_.db().query_i64(
            "SELECT coalesce(sum(CAST(round((julianday(date_to) - julianday(date_from)) * 86400000) AS "
            "INTEGER)), 0) FROM triggers WHERE title = '" + open_title + "'");
        const auto open_length = std::chrono::milliseconds(c.lengths.back());
        EXPECT_LE(open_ms, open_length.count());
        EXPECT_LE(open_length.count() - open_ms,
                  std::chrono::duration_cast<std::chrono::milliseconds>(kJournalInterval).count());
        EXPECT_EQ(t_.count("SELECT count(*) FROM (SELECT date_from FROM triggers GROUP BY date_from HAVING "
                           "count(*) > 1)"),
                  0);
    }
}

// What the files left is merged by start: a closed span's entry holds its real end, which a
// confirmation of the same span in the open span's files never moves, even one taken after the
// switch that closed it; between two entries of one kind the later end wins.
TEST(MergeLeftSpansTest, AClosedSpansEndWinsOverAnyConfirmationOfIt) {
    const auto span = [](const char* title, int from, int confirmed) {
        JournaledSpan s;
        s.window.title = title;
        s.window.date_from = LocalDateTime{Instant(std::chrono::seconds(1'781'082'000 + from)), 0};
        s.confirmed = Instant(std::chrono::seconds(1'781'082'000 + confirmed));
        return s;
    };
    struct Case {
        const char* name;
        std::vector<JournaledSpan> closed, open;
        std::vector<std::string> merged;  // title:from-confirmed, by start
    };
    const std::vector<Case> cases = {
        {"a confirmation past the switch", {span("B", 4, 7)}, {span("B", 4, 9)}, {"B:4-7"}},
        {"a confirmation before the switch", {span("B", 4, 7)}, {span("B", 4, 5)}, {"B:4-7"}},
        {"the file and its runtime copy", {}, {span("C", 7, 10), span("C", 7, 12)}, {"C:7-12"}},
        {"the list and its copy", {span("A", 0, 3), span("A", 0, 4)}, {}, {"A:0-4"}},
        {"spans of their own, in order of starts",
         {span("B", 4, 7), span("A", 0, 4)},
         {span("C", 7, 9)},
         {"A:0-4", "B:4-7", "C:7-9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> merged;
        for (const JournaledSpan& m : merge_left_spans(c.closed, c.open))
            merged.push_back(*m.window.title + ":" +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                m.window.date_from.instant.time_since_epoch())
                                                .count() -
                                            1'781'082'000) +
                             "-" +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                m.confirmed.time_since_epoch())
                                                .count() -
                                            1'781'082'000));
        EXPECT_EQ(merged, c.merged);
    }
}

// A page's command holding db (a query, an export, a re-match) holds up no switch either: the span
// waits, listed, and the first retry, a second later, stores it; nothing is said to the user.
TEST_F(SpanJournalTest, ASwitchWhileACommandHoldsTheDatabaseWaitsForNothing) {
    const std::filesystem::path list = dir_ / kWaitingSpansFileName;
    after(1s, "code review");  // 09:00:01
    {
        // Held by this thread: a save that waited for db would never return.
        auto held = t_.app.app_state().db.lock();
        after(10s, "notes");  // 09:00:11
        ASSERT_EQ(read_waiting_spans(list).size(), 1u);
        EXPECT_EQ(read_span_journal(file())->window.title, "notes");
        EXPECT_FALSE(state_.pending.announced());
        EXPECT_EQ(state_.pending.retry_interval(), kFirstRetryInterval);
    }
    clock_.advance(kFirstRetryInterval);
    retry();
    EXPECT_EQ(spans(), (std::vector<std::string>{"code review|" + at(9, 0, 1) + "|" + at(9, 0, 11) + "|" +
                                                 std::to_string(code_)}));
    EXPECT_FALSE(std::filesystem::exists(list));
}

TEST_F(SpanJournalTest, AFileLeftForAnotherDatabaseIsMatchedAgainstThatDatabase) {
    // The file names the keyword ids of the database it was written for; the database there at the
    // next start (restored, copied from another machine, made anew) gives those ids other meanings.
    struct Case {
        const char* name;
        const char* change;  // what the database at the next start holds instead
        bool review_keyword;  // a keyword "review" that the title matches is there
    };
    const std::vector<Case> cases = {
        {"a database made anew", "DELETE FROM keywords WHERE id NOT IN (SELECT keyword_id FROM trigger_keywords);",
         false},
        {"the id names another keyword", "UPDATE keywords SET keyword = 'zzz-elsewhere' WHERE keyword = 'code';",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (t_.count("SELECT count(*) FROM keywords WHERE keyword = 'code'") == 0)
            code_ = t_.add_keyword({"code", true, {work_}});
        generate_matcher(t_.app);
        clock_.advance(1h);
        crash_and_restart();
        after(1s, "code review");
        const Instant started = state_.last_window.date_from.instant;
        idle(20s);
        t_.db().execute(c.change);
        std::optional<std::int64_t> review;
        if (c.review_keyword) review = t_.add_keyword({"review", false, {}});
        generate_matcher(t_.app);  // as the next start builds it
        keyword_deleted_ = true;
        EXPECT_TRUE(crash_and_restart());
        auto s = t_.db().prepare(
            "SELECT coalesce((SELECT group_concat(keyword_id) FROM trigger_keywords k WHERE k.trigger_id = t.id), "
            "'u') FROM triggers t WHERE date_from = ?1;");
        s.bind(1, format_stored_utc(started));
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.get_text(0), review ? std::to_string(*review) : "u");
    }
}

TEST_F(SpanJournalTest, ASpanAtDatesNoClockGivesIsRefused) {
    const Instant now = local(2026, 6, 10, 12, 0, 0).instant;
    struct Case {
        const char* name;
        Instant from;
        Instant confirmed;
        int offset = 0;
    };
    const Instant year_1677{std::chrono::nanoseconds(INT64_MIN + 1'000'000'000LL)};
    const Instant year_2262{std::chrono::nanoseconds(INT64_MAX - 200'000'000'000LL)};
    const std::vector<Case> cases = {
        {"begun a day ahead", now + 24h, now + 25h},
        {"confirmed ahead", now - 1h, now + 1s},
        {"in 1677", year_1677, year_1677 + 100s},
        {"near the end of 64-bit time", year_2262, year_2262 + 200s},
        {"before the year 2000", local(1999, 12, 31, 23, 0, 0).instant, local(1999, 12, 31, 23, 10, 0).instant},
        {"confirmed before it began", now - 1h, now - 2h},
        {"at no time zone's offset", now - 1h, now - 30min, 40 * 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournaledSpan span;
        span.window = Window::empty(LocalDateTime{c.from, c.offset});
        span.window.title = "code review";
        span.window.executable_name = "App";
        span.confirmed = c.confirmed;
        write_span_journal(file(), span);
        ::testing::internal::CaptureStderr();
        state_ = TrackerState::starting_at(clock_.now_stamp());
        EXPECT_FALSE(recover_open_span(t_.app, state_, *journal_, now));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("is not stored"), std::string::npos) << said;
        EXPECT_EQ(spans(), std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(file()));
    }
    // The same span an hour before now is stored.
    JournaledSpan span;
    span.window = Window::empty(LocalDateTime{now - 1h, 0});
    span.window.title = "code review";
    span.window.executable_name = "App";
    span.confirmed = now - 50min;
    write_span_journal(file(), span);
    EXPECT_TRUE(recover_open_span(t_.app, state_, *journal_, now));
}

TEST_F(SpanJournalTest, NothingPlantedInTheDataDirectoryIsWrittenThrough) {
    const std::filesystem::path victim = runtime_.path() / "victim";
    put_file(victim, "precious");
    const std::filesystem::path temporary = file().string() + ".new";
    // A link where the new file is made, and a link at the file's own name.
    std::filesystem::create_symlink(victim, temporary);
    after(1s, "code review");
    EXPECT_EQ(file_text(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(file()));
    ASSERT_TRUE(read_span_journal(file()));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
    std::filesystem::remove(file());
    std::filesystem::create_symlink(victim, file());
    idle(6s);
    EXPECT_EQ(file_text(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(file()));
    ASSERT_TRUE(read_span_journal(file()));
    // A link left at the file's name is not read through either.
    std::filesystem::remove(file());
    std::filesystem::create_symlink(victim, file());
    EXPECT_FALSE(read_span_journal(file()));

    // A directory in the file's way: said once, and nothing is written beside it meanwhile.
    std::filesystem::remove(file());
    std::filesystem::create_directory(file());
    ::testing::internal::CaptureStderr();
    idle(30s);
    after(1s, "notes");
    idle(30s);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("in the way"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    // Out of the way: kept again.
    std::filesystem::remove(file());
    idle(6s);
    ASSERT_TRUE(read_span_journal(file()));
    EXPECT_EQ(read_span_journal(file())->window.title, "notes");
}

TEST_F(SpanJournalTest, TheDiskFileIsWrittenOncePerFlushIntervalAndTheCopyTakesTheConfirmations) {
    with_runtime_copy();
    // A process crash keeps the runtime directory: at most the interval is lost. A power cut loses
    // it: the disk's file, up to a minute old, is stored.
    for (const bool power_cut : {false, true}) {
        SCOPED_TRACE(power_cut ? "power cut" : "crash");
        clock_.advance(1h);
        crash_and_restart();
        const Instant base = clock_.now_local().instant;
        const auto at_s = [&](int seconds) { return format_stored_utc(base + std::chrono::seconds(seconds)); };
        after(1s, "code review");  // +1 s
        const Instant first = read_span_journal(file())->confirmed;
        ASSERT_TRUE(read_span_journal(*runtime_copy_));
        // A minute of one window in front: the disk's file is left alone, the copy is confirmed.
        idle(57s);  // +58 s
        EXPECT_EQ(read_span_journal(file())->confirmed, first);
        EXPECT_EQ(format_stored_utc(read_span_journal(*runtime_copy_)->confirmed), at_s(56));
        // Another window: the copy takes it at the next confirmation, the disk's file at the flush
        // a minute after the last one.
        after(1s, "notes");  // +59 s
        idle(4s);            // +63 s, confirmed and flushed at +61 s
        EXPECT_EQ(read_span_journal(file())->window.title, "notes");
        EXPECT_EQ(format_stored_utc(read_span_journal(file())->confirmed), at_s(61));
        idle(40s);  // +103 s, the copy confirmed at +101 s
        EXPECT_EQ(format_stored_utc(read_span_journal(file())->confirmed), at_s(61));
        clock_.advance(3s);
        if (power_cut) std::filesystem::remove(*runtime_copy_);
        EXPECT_TRUE(crash_and_restart());
        EXPECT_EQ(spans().back(), "notes|" + at_s(59) + "|" + at_s(power_cut ? 61 : 101) + "|u");
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_FALSE(std::filesystem::exists(*runtime_copy_));
    }
}

TEST_F(SpanJournalTest, AnEndThatCannotStoreLeavesTheSpanUpToTheEndForTheNextStart) {
    after(1s, "code review");  // 09:00:01
    idle(12s);
    clock_.advance(2500ms);  // 09:00:15.5
    {
        WriteLock lock(db_file_);
        EXPECT_FALSE(end_session());
        ASSERT_TRUE(read_span_journal(file()));
        EXPECT_EQ(read_span_journal(file())->confirmed, local(2026, 6, 10, 9, 0, 15, 500'000'000).instant);
    }
    EXPECT_TRUE(crash_and_restart());
    EXPECT_EQ(spans(), (std::vector<std::string>{"code review|" + at(9, 0, 1) + "|" +
                                                 at(9, 0, 15, 500'000'000) + "|" + std::to_string(code_)}));
}

// Spans closed while another program holds the database wait in memory; an end that cannot store
// them (a SIGKILL, or Quit and the signals while the lock lasts) leaves them for the next start,
// which stores each once, in order, with its real end and its focus mark.
TEST_F(SpanJournalTest, SpansThatWaitForTheDatabaseOutliveTheEnd) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "SIGKILL" : "Quit or a signal");
        clock_.advance(1h);
        crash_and_restart();
        const Instant base = clock_.now_local().instant;
        const auto at_s = [&](int seconds) {
            return format_stored_utc(base + std::chrono::seconds(seconds));
        };
        const auto before = spans();
        after(1s, "code review");  // +1 s
        idle(9s);
        {
            WriteLock lock(db_file_);
            after(1s, "code again");  // +11 s: "code review" closes, productive after productive
            after(5s, "plain");       // +16 s: "code again" closes
            idle(7s);                 // +23 s, "plain" confirmed at +21 s
            EXPECT_EQ(spans(), before);
            EXPECT_EQ(read_waiting_spans(dir_ / kWaitingSpansFileName).size(), 2u);
            if (!killed) {
                EXPECT_FALSE(end_session());
            }
        }
        EXPECT_TRUE(crash_and_restart());
        auto expected = before;
        const std::string code = std::to_string(code_);
        expected.push_back("code review|" + at_s(1) + "|" + at_s(11) + "|" + code + " focus");
        expected.push_back("code again|" + at_s(11) + "|" + at_s(16) + "|" + code);
        expected.push_back("plain|" + at_s(16) + "|" + at_s(killed ? 21 : 23) + "|u");
        EXPECT_EQ(spans(), expected);
        EXPECT_FALSE(std::filesystem::exists(dir_ / kWaitingSpansFileName));
        EXPECT_FALSE(std::filesystem::exists(file()));
        // Nothing comes back a second time.
        EXPECT_FALSE(crash_and_restart());
        EXPECT_EQ(spans(), expected);
    }
}

// Once the database takes writes again, the retry stores what waits and the list goes with it.
TEST_F(SpanJournalTest, TheWaitingListGoesOnceTheSpansAreStored) {
    const std::filesystem::path list = dir_ / kWaitingSpansFileName;
    after(1s, "code review");  // 09:00:01
    {
        WriteLock lock(db_file_);
        after(10s, "notes");  // 09:00:11
        ASSERT_EQ(read_waiting_spans(list).size(), 1u);
        clock_.advance(kWaitingRetryInterval);
        retry();  // still locked: the list stays
        EXPECT_EQ(read_waiting_spans(list).size(), 1u);
    }
    retry();
    EXPECT_EQ(spans(), (std::vector<std::string>{"code review|" + at(9, 0, 1) + "|" + at(9, 0, 11) + "|" +
                                                 std::to_string(code_)}));
    EXPECT_FALSE(std::filesystem::exists(list));
}

// A disk that refuses the database's writes refuses the list's too: it is kept in the runtime
// directory meanwhile, and goes back to the data directory once that takes writes again.
TEST_F(SpanJournalTest, WaitingSpansGoToTheRuntimeDirectoryWhileTheDataDirectoryTakesNoWrite) {
    with_runtime_copy();
    const std::filesystem::path list = dir_ / kWaitingSpansFileName;
    const std::filesystem::path copy = runtime_copy_->string() + "-waiting";
    const std::filesystem::path blocker = list.string() + ".new";  // no new file can be made there
    const std::string code = std::to_string(code_);
    after(1s, "code review");  // 09:00:01
    {
        WriteLock lock(db_file_);
        std::filesystem::create_directory(blocker);
        after(10s, "notes");  // 09:00:11
        after(4s, "plain");   // 09:00:15
        EXPECT_FALSE(std::filesystem::exists(list));
        EXPECT_EQ(read_waiting_spans(copy).size(), 2u);
    }
    // Killed with the list in the runtime directory alone: the next start stores it from there.
    crash_and_restart();
    EXPECT_EQ(spans(),
              (std::vector<std::string>{"code review|" + at(9, 0, 1) + "|" + at(9, 0, 11) + "|" + code,
                                        "notes|" + at(9, 0, 11) + "|" + at(9, 0, 15) + "|u"}));
    EXPECT_FALSE(std::filesystem::exists(copy));

    after(1s, "alpha");  // 09:00:16
    {
        WriteLock lock(db_file_);
        after(4s, "beta");  // 09:00:20
        EXPECT_EQ(read_waiting_spans(copy).size(), 1u);
        // The data directory takes writes again: the whole list goes back there, the copy goes.
        std::filesystem::remove(blocker);
        after(3s, "gamma");  // 09:00:23
        EXPECT_EQ(read_waiting_spans(list).size(), 2u);
        EXPECT_FALSE(std::filesystem::exists(copy));
        // Added to the end of the file, which needs no new file beside it.
        std::filesystem::create_directory(blocker);
        after(2s, "delta");  // 09:00:25
        EXPECT_EQ(read_waiting_spans(list).size(), 3u);
        EXPECT_FALSE(std::filesystem::exists(copy));
    }
    std::filesystem::remove(blocker);
    crash_and_restart();
    EXPECT_EQ(spans(),
              (std::vector<std::string>{"code review|" + at(9, 0, 1) + "|" + at(9, 0, 11) + "|" + code,
                                        "notes|" + at(9, 0, 11) + "|" + at(9, 0, 15) + "|u",
                                        "alpha|" + at(9, 0, 16) + "|" + at(9, 0, 20) + "|u",
                                        "beta|" + at(9, 0, 20) + "|" + at(9, 0, 23) + "|u",
                                        "gamma|" + at(9, 0, 23) + "|" + at(9, 0, 25) + "|u"}));
    EXPECT_FALSE(std::filesystem::exists(list));
    EXPECT_FALSE(std::filesystem::exists(copy));
}

// Where the open span's copy in the runtime directory cannot be written, the confirmations go to
// the file beside the database: a crash loses at most the confirmation interval, not the minute
// until the next flush.
TEST_F(SpanJournalTest, ConfirmationsGoToTheFileWhileTheRuntimeCopyCannotBeWritten) {
    with_runtime_copy();
    std::filesystem::create_directory(*runtime_copy_);
    after(1s, "code review");  // 09:00:01
    idle(42s);                 // 09:00:43, confirmed at 09:00:41
    EXPECT_TRUE(crash_and_restart());
    EXPECT_EQ(spans(), (std::vector<std::string>{"code review|" + at(9, 0, 1) + "|" + at(9, 0, 41) + "|" +
                                                 std::to_string(code_)}));
}

// A list cut short (a full disk or a crash in the middle of a write) still gives its whole entries;
// and however many spans wait, the file stays within twice the bound of the list in memory.
TEST_F(SpanJournalTest, TheWaitingListIsReadUpToADamagedEntryAndStaysBounded) {
    const std::filesystem::path list = dir_ / kWaitingSpansFileName;
    state_.pending = PendingSpans(3);
    after(1s, "first");
    {
        WriteLock lock(db_file_);
        for (int i = 0; i < 40; ++i) after(2s, "window " + std::to_string(i));
        const auto entries = read_waiting_spans(list);
        EXPECT_LE(entries.size(), 2u * 3 + 16);
        ASSERT_GE(entries.size(), 3u);
        EXPECT_EQ(entries.back().window.title, "window 38");
        // The last entry loses its end.
        const std::string text = file_text(list);
        put_file(list, text.substr(0, text.size() - 7));
    }
    crash_and_restart();
    const auto stored = spans();
    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(stored.back().substr(0, stored.back().find('|')), "window 37");
    EXPECT_EQ(stored[stored.size() - 2].substr(0, stored[stored.size() - 2].find('|')), "window 36");
    EXPECT_FALSE(std::filesystem::exists(list));
}
