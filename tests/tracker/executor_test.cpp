#include "tracker/executor.hpp"

#include <gtest/gtest.h>

#include "tracker/generate_matcher.hpp"
#include "tracker/idle_seconds.hpp"
#include "tracker/tracker.hpp"
#include "tracker_fixtures.hpp"

using namespace orrely;
using namespace orrely::tracker;
using namespace orrely::tracker::testing;
using namespace std::chrono_literals;
using notification::NewWindow;
using notification::SystemSleep;
using notification::SystemWake;

namespace {

class ExecutorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        idle_seconds.store(0);
        work_ = t_.add_category("Work");
        play_ = t_.add_category("Play");
        code_ = t_.add_keyword({"code", true, {work_}});
        video_ = t_.add_keyword({"video", false, {play_}});
        misc_ = t_.add_keyword({"misc", std::nullopt, {work_, play_}});
        generate_matcher(t_.app);
    }
    void TearDown() override { idle_seconds.store(0); }

    // A window as capture sends it: both ends at the clock's time, 0 seconds.
    Window window(std::optional<std::string> title, std::optional<std::string> app = "App") {
        const auto now = clock_.now_local();
        return Window{std::move(title), std::nullopt, std::move(app), "org.example.app", now, now, 0};
    }
    void send(Window w) { handle_notification(t_.app, state_, NewWindow{std::move(w)}, clock_); }
    // Lets time pass, then sends a window observed at the new time.
    void after(std::chrono::nanoseconds d, std::optional<std::string> title,
               std::optional<std::string> app = "App") {
        clock_.advance(d);
        send(window(std::move(title), std::move(app)));
    }
    std::int64_t triggers() { return t_.count("SELECT COUNT(*) FROM triggers"); }
    std::vector<std::string> trigger_rows() {
        return t_.rows("SELECT title, executable_name, date_from, date_to FROM triggers ORDER BY id");
    }
    std::int64_t events() { return static_cast<std::int64_t>(t_.emitter->events().size()); }

    ScopedTz tz_{"UTC"};
    TestApp t_;
    FakeClock clock_{local(2026, 6, 10, 9, 0, 0)};
    TrackerState state_ = TrackerState::starting_at(clock_.now_local());
    std::int64_t work_ = 0, play_ = 0, code_ = 0, video_ = 0, misc_ = 0;
};

}  // namespace

TEST_F(ExecutorTest, FirstWindowStoresTheEmptyStartSpanAsUncategorized) {
    after(30s, "editor");
    EXPECT_EQ(trigger_rows(),
              (std::vector<std::string>{"NULL|NULL|2026-06-10 09:00:00+00:00|2026-06-10 09:00:30+00:00"}));
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM uncategorized_triggers"), 1);
    EXPECT_EQ(t_.rows("SELECT category_id, seconds FROM daily_category_reports"),
              (std::vector<std::string>{"0|30"}));
    const auto ev = t_.emitter->events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].first, "newWindowData");
    EXPECT_EQ(ev[0].second, nlohmann::json(0));
}

TEST_F(ExecutorTest, SpanIsStoredWithTheAttributionItGotOnArrival) {
    after(5s, "misc notes");
    after(40s, "code review");  // closes "misc notes" (40 s)
    after(20s, "plain");        // closes "code review" (20 s)

    EXPECT_EQ(triggers(), 3);
    EXPECT_EQ(t_.rows("SELECT keyword_id, seconds FROM daily_keyword_reports ORDER BY keyword_id"),
              (std::vector<std::string>{std::to_string(code_) + "|20", std::to_string(misc_) + "|40"}));
    EXPECT_EQ(t_.rows("SELECT category_id, seconds FROM daily_category_reports WHERE category_id > 1 "
                      "ORDER BY category_id"),
              (std::vector<std::string>{std::to_string(work_) + "|60", std::to_string(play_) + "|40"}));
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM uncategorized_triggers"), 1);  // only the start span
    EXPECT_EQ(state_.last_keywords, std::vector<std::int64_t>{});
}

TEST_F(ExecutorTest, SameTitleIsIgnoredWhateverTheApplication) {
    after(5s, "shared title", "One");
    after(5s, "shared title", "Two");
    EXPECT_EQ(triggers(), 1);
    EXPECT_EQ(state_.last_window.executable_name, "One");
    // Both titles absent count as the same title too.
    after(5s, std::nullopt);
    after(5s, std::nullopt, "Other");
    EXPECT_EQ(triggers(), 2);
    EXPECT_EQ(state_.last_window.executable_name, "App");
}

TEST_F(ExecutorTest, MissingApplicationNameClearsThePendingAttribution) {
    after(5s, "code");
    ASSERT_EQ(state_.last_keywords, std::vector<std::int64_t>{code_});
    for (auto name : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        after(5s, "code", name);  // same title: ignored before the application rule
        after(5s, "other", name);
    }
    EXPECT_EQ(triggers(), 1);  // only the start span; "code" is still open
    EXPECT_TRUE(state_.last_keywords.empty());
    EXPECT_EQ(state_.last_productive, true);
    after(5s, "next");
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM uncategorized_triggers"), 2);
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM trigger_keywords"), 0);
}

TEST_F(ExecutorTest, SubSecondSpanIsDroppedButTheWindowBecomesCurrent) {
    after(5s, "plain");
    const auto before = events();
    after(900ms, "code");
    EXPECT_EQ(triggers(), 1);
    EXPECT_EQ(events(), before);
    EXPECT_EQ(state_.last_window.title, "code");
    EXPECT_EQ(state_.last_productive, true);
    EXPECT_EQ(state_.last_keywords, std::vector<std::int64_t>{code_});
}

TEST_F(ExecutorTest, FocusRule) {
    struct Case {
        const char* name;
        const char* closing;  // title of the closing window
        std::chrono::seconds span;
        bool focus;
    } cases[] = {
        {"productive then productive", "code a", 60s, true},
        {"unclassified 10 s then productive", "plain a", 10s, true},
        {"unclassified 11 s then productive", "plain b", 11s, false},
        {"unproductive then productive", "video a", 5s, false},
    };
    for (const auto& c : cases) {
        after(5s, c.closing);
        const auto focused_before = t_.count("SELECT COUNT(*) FROM focused_triggers");
        after(c.span, std::string("code ") + c.name);
        EXPECT_EQ(t_.count("SELECT COUNT(*) FROM focused_triggers") - focused_before, c.focus ? 1 : 0)
            << c.name;
        after(5s, std::string("plain reset ") + c.name);  // a non-productive successor: never focus
        EXPECT_EQ(t_.count("SELECT COUNT(*) FROM focused_triggers") - focused_before, c.focus ? 1 : 0)
            << c.name;
    }
    EXPECT_EQ(t_.count("SELECT seconds FROM daily_category_reports WHERE category_id = 1"),
              75);  // 5 + 60 + 10
}

TEST_F(ExecutorTest, AwayComesBeforeTheSameTitleAndApplicationRules) {
    after(5s, "code");
    const auto stored = triggers();
    idle_seconds.store(300);
    after(60s, "code", "Other");  // same title, but away: replaces the current window
    EXPECT_EQ(state_.last_window.executable_name, "Other");
    after(60s, "x", std::nullopt);  // no application, but away: replaces it too
    EXPECT_EQ(state_.last_window.title, "x");
    EXPECT_EQ(triggers(), stored);
    EXPECT_EQ(state_.last_keywords, std::vector<std::int64_t>{code_});  // attribution untouched

    idle_seconds.store(299);
    after(10s, "plain");
    EXPECT_EQ(triggers(), stored + 1);
    EXPECT_EQ(trigger_rows().back(), "x|NULL|2026-06-10 09:02:05+00:00|2026-06-10 09:02:15+00:00");
}

TEST_F(ExecutorTest, SleepKeepsTheSpanOpenAndWakeDiscardsIt) {
    after(5s, "code");
    clock_.advance(100s);
    handle_notification(t_.app, state_, SystemSleep{}, clock_);
    EXPECT_EQ(state_.last_window.title, "code");
    clock_.advance(3600s);
    handle_notification(t_.app, state_, SystemWake{}, clock_);
    EXPECT_FALSE(state_.last_window.title.has_value());
    EXPECT_TRUE(state_.last_keywords.empty());
    EXPECT_EQ(state_.last_productive, std::nullopt);
    after(7s, "plain");
    EXPECT_EQ(triggers(), 2);  // the start span and the span after waking; never the "code" span
    EXPECT_EQ(trigger_rows().back(), "NULL|NULL|2026-06-10 10:01:45+00:00|2026-06-10 10:01:52+00:00");
}

TEST_F(ExecutorTest, FailedStoreIsReportedOnceAndTheNextMessageIsHandled) {
    Channel<notification::Notification> channel;
    auto push = [&](std::chrono::seconds d, std::string title) {
        clock_.advance(d);
        channel.send(NewWindow{window(std::move(title))});
    };
    after(5s, "misc");
    t_.db().execute("DELETE FROM categories WHERE id = " + std::to_string(play_));  // misc's category
    // Pretend the category is still attributed: its day total then fails the foreign-key check.
    state_.last_categories = {work_, play_};

    push(30s, "plain");
    ::testing::internal::CaptureStderr();
    run_executor_once(t_.app, state_, channel, clock_);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Error from Tracker Thread: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(state_.last_window.title, "plain");  // the new window is current despite the failure

    push(12s, "code");
    ::testing::internal::CaptureStderr();
    run_executor_once(t_.app, state_, channel, clock_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const auto rows = trigger_rows();
    ASSERT_EQ(rows.size(), 3u);  // start span, the failed "misc" span (rows stay), "plain"
    EXPECT_EQ(rows[1], "misc|App|2026-06-10 09:00:05+00:00|2026-06-10 09:00:35+00:00");
    EXPECT_EQ(rows[2], "plain|App|2026-06-10 09:00:35+00:00|2026-06-10 09:00:47+00:00");
}

TEST_F(ExecutorTest, EventFailureIsAnErrorAfterEverythingIsStored) {
    t_.emitter->set_fail(true);
    clock_.advance(5s);
    EXPECT_THROW(send(window("code")), Error);
    EXPECT_EQ(triggers(), 1);
    EXPECT_EQ(state_.last_window.title, "code");
}
