#include "tracker/span_saving.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "storage/migrations.hpp"
#include "support/faulty_vfs.hpp"
#include "support/temp_dir.hpp"
#include "state/user_notifier.hpp"
#include "tracker/consistency.hpp"
#include "tracker/generate_matcher.hpp"
#include "tracker/idle_seconds.hpp"
#include "tracker_fixtures.hpp"

using namespace orrely;
using namespace orrely::tracker;
using namespace orrely::tracker::testing;
using namespace std::chrono_literals;
using notification::NewWindow;

namespace {

class RecordingNotifier final : public UserNotifier {
  public:
    void notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(title + " | " + body);
    }
    std::vector<std::string> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
};

// A database file in write-ahead-log mode, as the application opens it, behind the faulty VFS.
storage::Connection live_file(const std::filesystem::path& path) {
    test::FaultyVfs::instance();
    auto conn = storage::Connection::open(path.string());
    conn.pragma("journal_mode", "WAL");
    conn.pragma("foreign_keys", "OFF");
    storage::apply_migrations(storage::load_migrations(), conn);
    conn.pragma("foreign_keys", "ON");
    return conn;
}

class SpanSavingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        idle_seconds.store(0);
        t_.app.manage<UserNotifier>(notifier_);
        work_ = t_.add_category("Work");
        code_ = t_.add_keyword({"code", true, {work_}});
        generate_matcher(t_.app);
    }
    void TearDown() override {
        test::FaultyVfs::instance().heal();
        EXPECT_EQ(check_day_totals(t_.db(), {.nothing_deleted = true}), std::vector<Difference>{});
    }

    void after(std::chrono::nanoseconds d, const std::string& title) {
        clock_.advance(d);
        const auto now = clock_.now_local();
        handle_notification(t_.app, state_,
                            NewWindow{Window{title, std::nullopt, "App", "org.example.app", now, now, 0}}, clock_);
    }
    std::vector<std::string> trigger_rows() {
        return t_.rows("SELECT title, date_from, date_to FROM triggers ORDER BY id");
    }
    std::int64_t events() { return static_cast<std::int64_t>(t_.emitter->events().size()); }

    ScopedTz tz_{"UTC"};
    test::TempDir dir_;
    TestApp t_{live_file(dir_.path() / "live.sqlite3")};
    std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
    FakeClock clock_{local(2026, 6, 10, 9, 0, 0)};
    TrackerState state_ = TrackerState::starting_at(clock_.now_local());
    std::int64_t work_ = 0, code_ = 0;
};

const std::string kFailing = std::string(kSavingFailedTitle) + " | " + saving_failed_body("database or disk is full");
const std::string kResumed = std::string(kSavingResumedTitle) + " | " + kSavingResumedBody;

}  // namespace

// While the disk is full every closed span waits in memory; the first write that succeeds stores
// them all, in order, with their own times; the user hears once that saving failed and once that
// it works again, however many spans failed.
TEST_F(SpanSavingTest, SpansThatFailToWriteAreStoredInOrderOnceSpaceIsBack) {
    enum class Recovery { NextWindow, Retry, BeforeExit };
    struct Case {
        const char* name;
        int failing_spans;
        Recovery recovery;  // what writes them: the next closed span, the tracker's own retry, or Quit
    };
    for (const Case& c : {Case{"one span, next window", 1, Recovery::NextWindow},
                          Case{"three spans, next window", 3, Recovery::NextWindow},
                          Case{"three spans, retry", 3, Recovery::Retry}, Case{"one span, retry", 1, Recovery::Retry},
                          Case{"two spans, before exit", 2, Recovery::BeforeExit}}) {
        // The next window and Quit also store the span open then, which no productive window follows.
        const bool open_span_stored = c.recovery != Recovery::Retry;
        SCOPED_TRACE(c.name);
        const auto notes_before = notifier_->shown().size();
        after(10s, "code 0");  // stores whatever was current before; each case checks only its own
        t_.db().execute_batch("DELETE FROM triggers; DELETE FROM daily_keyword_reports; "
                              "DELETE FROM daily_category_reports;");
        t_.emitter->clear();
        std::vector<std::string> expected;
        LocalDateTime from = clock_.now_local();
        test::FaultyVfs::instance().fail_writes("live.sqlite3");
        for (int i = 1; i <= c.failing_spans; ++i) {
            after(std::chrono::seconds(10 * i), "code " + std::to_string(i));
            expected.push_back("code " + std::to_string(i - 1) + "|" + format_stored_utc(from.instant) + "|" +
                               format_stored_utc(clock_.now_local().instant));
            from = clock_.now_local();
        }
        EXPECT_EQ(t_.count("SELECT COUNT(*) FROM triggers"), 0);
        EXPECT_EQ(state_.pending.size(), static_cast<std::size_t>(c.failing_spans));
        test::FaultyVfs::instance().heal();
        if (c.recovery == Recovery::Retry) {
            save_span(t_.app, state_, std::nullopt);
        } else if (c.recovery == Recovery::BeforeExit) {
            // Quit: the waiting spans, then the span open at the end (nothing follows it: no focus).
            clock_.advance(5s);
            auto done = std::make_shared<std::promise<bool>>();
            auto saved = done->get_future();
            handle_notification(t_.app, state_, notification::SessionEnd{clock_.now_stamp(), done}, clock_);
            ASSERT_EQ(saved.wait_for(0s), std::future_status::ready);
            EXPECT_TRUE(saved.get());
        } else {
            after(5s, "plain");
        }
        if (open_span_stored)
            expected.push_back("code " + std::to_string(c.failing_spans) + "|" + format_stored_utc(from.instant) +
                               "|" + format_stored_utc(clock_.now_local().instant));
        EXPECT_EQ(trigger_rows(), expected);
        EXPECT_TRUE(state_.pending.empty());
        EXPECT_EQ(events(), 1);  // one "newWindowData" for the spans written at once
        const auto shown = notifier_->shown();
        EXPECT_EQ(std::vector<std::string>(shown.begin() + static_cast<long>(notes_before), shown.end()),
                  (std::vector<std::string>{kFailing, kResumed}));
        EXPECT_EQ(t_.count("SELECT COUNT(*) FROM trigger_keywords WHERE keyword_id = " + std::to_string(code_)),
                  static_cast<std::int64_t>(expected.size()));
        // Stored with their own focus: every one of them was followed by a productive window.
        EXPECT_EQ(t_.count("SELECT COUNT(*) FROM focused_triggers"),
                  static_cast<std::int64_t>(expected.size()) - (open_span_stored ? 1 : 0));
        EXPECT_EQ(check_day_totals(t_.db(), {.nothing_deleted = true}), std::vector<Difference>{});
    }
}

// Waiting spans survive sleep and wake, and a write that still fails tells the user nothing new.
TEST_F(SpanSavingTest, WaitingSpansOutliveWakeAndFailedRetries) {
    after(10s, "code a");
    test::FaultyVfs::instance().fail_writes("live.sqlite3");
    after(20s, "code b");
    save_span(t_.app, state_, std::nullopt);  // still full
    clock_.advance(5s);
    handle_notification(t_.app, state_, notification::SystemSleep{clock_.now_stamp()},
                        clock_);  // "code b" waits too
    clock_.advance(100s);
    handle_notification(t_.app, state_, notification::SystemWake{clock_.now_stamp()}, clock_);
    EXPECT_EQ(state_.pending.size(), 2u);
    test::FaultyVfs::instance().heal();
    after(30s, "code c");  // closes "code b", current again from the wake
    EXPECT_EQ(
        t_.rows(
            "SELECT title, strftime('%s', date_to) - strftime('%s', date_from) FROM triggers ORDER BY id"),
        (std::vector<std::string>{"code a|20", "code b|5", "code b|30"}));
    EXPECT_EQ(notifier_->shown(), (std::vector<std::string>{kFailing, kResumed}));
}

// Past its capacity the oldest waiting span is given up; the rest are stored in order.
TEST_F(SpanSavingTest, TheOldestSpanIsGivenUpPastTheCapacity) {
    state_.pending = PendingSpans(3);
    after(10s, "code 0");
    test::FaultyVfs::instance().fail_writes("live.sqlite3");
    for (int i = 1; i <= 5; ++i) after(10s, "code " + std::to_string(i));
    EXPECT_EQ(state_.pending.size(), 3u);
    test::FaultyVfs::instance().heal();
    save_span(t_.app, state_, std::nullopt);
    EXPECT_EQ(t_.rows("SELECT title FROM triggers ORDER BY id"),
              (std::vector<std::string>{"code 2", "code 3", "code 4"}));
}

// Another program's write lock is met at once, never waited for: a brief one costs a retry and no
// word to the user; one still held at the retry is told once, and its end once.
TEST_F(SpanSavingTest, AnotherProgramsLockIsToldOnlyOnceARetryMeetsItToo) {
    const std::string locked = std::string(kSavingFailedTitle) + " | " + saving_failed_body("database is locked");
    struct Case {
        const char* name;
        bool held_at_retry;
        std::vector<std::string> told;
    };
    for (const Case& c : {Case{"released before the retry", false, {}},
                          Case{"still held at the retry", true, {locked, kResumed}}}) {
        SCOPED_TRACE(c.name);
        const auto before = notifier_->shown();
        after(1s, std::string("code ") + c.name);
        const std::size_t stored_before = trigger_rows().size();
        {
            auto holder = storage::Connection::open((dir_.path() / "live.sqlite3").string());
            holder.execute("BEGIN IMMEDIATE");
            after(5s, "notes");  // closes the span, which waits
            EXPECT_EQ(state_.pending.size(), 1u);
            EXPECT_EQ(state_.pending.retry_interval(), kFirstRetryInterval);
            if (c.held_at_retry) {
                save_span(t_.app, state_, std::nullopt);
                EXPECT_EQ(state_.pending.retry_interval(), kWaitingRetryInterval);
            }
            holder.execute("ROLLBACK");
        }
        save_span(t_.app, state_, std::nullopt);
        EXPECT_TRUE(state_.pending.empty());
        EXPECT_EQ(trigger_rows().size(), stored_before + 1);
        auto told = notifier_->shown();
        told.erase(told.begin(), told.begin() + static_cast<std::ptrdiff_t>(before.size()));
        EXPECT_EQ(told, c.told);
        after(2s, "plain");  // "notes" closes and is stored at once
        EXPECT_TRUE(state_.pending.empty());
    }
}
