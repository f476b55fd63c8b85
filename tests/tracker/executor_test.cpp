#include "tracker/executor.hpp"

#include <gtest/gtest.h>

#include "tracker/consistency.hpp"

#include <thread>

#include "tracker/generate_matcher.hpp"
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
        work_ = t_.add_category("Work");
        play_ = t_.add_category("Play");
        code_ = t_.add_keyword({"code", true, {work_}});
        video_ = t_.add_keyword({"video", false, {play_}});
        misc_ = t_.add_keyword({"misc", std::nullopt, {work_, play_}});
        generate_matcher(t_.app);
    }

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

TEST_F(ExecutorTest, NothingIsStoredBeforeTheFirstWindow) {
    after(30s, "editor");
    EXPECT_EQ(triggers(), 0);
    EXPECT_EQ(events(), 0);
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM daily_category_reports"), 0);
    after(10s, "next");
    EXPECT_EQ(trigger_rows(),
              (std::vector<std::string>{"editor|App|2026-06-10 09:00:30+00:00|2026-06-10 09:00:40+00:00"}));
    EXPECT_EQ(t_.rows("SELECT category_id, seconds FROM daily_category_reports"),
              (std::vector<std::string>{"0|10"}));
    const auto ev = t_.emitter->events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].first, "newWindowData");
    EXPECT_EQ(ev[0].second, nlohmann::json(0));
    EXPECT_EQ(check_day_totals(t_.db(), {.nothing_deleted = true}), std::vector<Difference>{});
}

TEST_F(ExecutorTest, SpanIsStoredWithTheAttributionItGotOnArrival) {
    after(5s, "misc notes");
    after(40s, "code review");  // closes "misc notes" (40 s)
    after(20s, "plain");        // closes "code review" (20 s)

    EXPECT_EQ(triggers(), 2);
    EXPECT_EQ(t_.rows("SELECT keyword_id, seconds FROM daily_keyword_reports ORDER BY keyword_id"),
              (std::vector<std::string>{std::to_string(code_) + "|20", std::to_string(misc_) + "|40"}));
    EXPECT_EQ(t_.rows("SELECT category_id, seconds FROM daily_category_reports WHERE category_id > 1 "
                      "ORDER BY category_id"),
              (std::vector<std::string>{std::to_string(work_) + "|60", std::to_string(play_) + "|40"}));
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM uncategorized_triggers"), 0);
    EXPECT_EQ(state_.last_keywords, std::vector<std::int64_t>{});
}

TEST_F(ExecutorTest, TheSameTitleOfTheSameApplicationIsIgnored) {
    after(5s, "shared title", "One");
    after(5s, "shared title", "Two");  // one identifier: the same application, its name read otherwise
    EXPECT_EQ(triggers(), 0);
    EXPECT_EQ(state_.last_window.executable_name, "One");
    // The same title in another application is another window.
    clock_.advance(5s);
    Window other = window("shared title", "Other");
    other.bundle_identifier = "org.example.other";
    send(other);
    EXPECT_EQ(triggers(), 1);
    EXPECT_EQ(state_.last_window.executable_name, "Other");
    // Both titles absent count as the same title too.
    after(5s, std::nullopt);
    after(5s, std::nullopt, "Another");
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
    EXPECT_EQ(triggers(), 0);  // "code" is still open
    EXPECT_TRUE(state_.last_keywords.empty());
    EXPECT_EQ(state_.last_productive, true);
    after(5s, "next");
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM uncategorized_triggers"), 1);
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM trigger_keywords"), 0);
}

TEST_F(ExecutorTest, SubSecondSpanIsDroppedButTheWindowBecomesCurrent) {
    after(5s, "plain");
    const auto before = events();
    after(900ms, "code");
    EXPECT_EQ(triggers(), 0);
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
              70);  // 60 + 10
}

TEST_F(ExecutorTest, AwayComesBeforeTheSameTitleAndApplicationRules) {
    after(5s, "code");
    const auto stored = triggers();
    handle_notification(t_.app, state_, notification::UserAway{clock_.now_stamp()}, clock_);
    after(60s, "code", "Other");    // same title, but away: replaces the window in front
    after(60s, "x", std::nullopt);  // no application, but away: replaces it too
    EXPECT_EQ(triggers(), stored);
    EXPECT_TRUE(state_.last_keywords.empty());  // matched anew when input returns

    handle_notification(t_.app, state_, notification::UserBack{clock_.now_stamp()}, clock_);
    after(10s, "plain");
    EXPECT_EQ(triggers(), stored + 1);
    EXPECT_EQ(trigger_rows().back(), "x|NULL|2026-06-10 09:02:05+00:00|2026-06-10 09:02:15+00:00");
}

// The changes since the return are taken in one message: an error while one of them is stored costs
// none of the later ones.
TEST_F(ExecutorTest, AnErrorWhileTheReturnIsReplayedCostsNoLaterChange) {
    after(5s, "plain");
    handle_notification(t_.app, state_, notification::UserAway{clock_.now_stamp()}, clock_);
    clock_.advance(400s);
    const Stamp back = clock_.now_stamp();
    after(2s, "alpha");
    after(2s, "bravo");
    after(2s, "charlie");
    t_.emitter->set_fail(true);
    EXPECT_THROW(handle_notification(t_.app, state_, notification::UserBack{back}, clock_), Error);
    t_.emitter->set_fail(false);
    EXPECT_EQ(state_.last_window.title, "charlie");
    after(2s, "end");
    EXPECT_EQ(trigger_rows(),
              (std::vector<std::string>{"plain|App|2026-06-10 09:06:45+00:00|2026-06-10 09:06:47+00:00",
                                        "alpha|App|2026-06-10 09:06:47+00:00|2026-06-10 09:06:49+00:00",
                                        "bravo|App|2026-06-10 09:06:49+00:00|2026-06-10 09:06:51+00:00",
                                        "charlie|App|2026-06-10 09:06:51+00:00|2026-06-10 09:06:53+00:00"}));
    EXPECT_EQ(check_day_totals(t_.db(), {.nothing_deleted = true}), std::vector<Difference>{});
}

TEST_F(ExecutorTest, SleepStoresTheSpanAndTheWakeRecordsTheWindowInFront) {
    after(5s, "code");
    clock_.advance(100s);
    handle_notification(t_.app, state_, SystemSleep{clock_.now_stamp()}, clock_);
    EXPECT_EQ(trigger_rows(),
              (std::vector<std::string>{"code|App|2026-06-10 09:00:05+00:00|2026-06-10 09:01:45+00:00"}));
    clock_.advance(3600s);
    handle_notification(t_.app, state_, SystemWake{clock_.now_stamp()}, clock_);
    EXPECT_EQ(state_.last_keywords, std::vector<std::int64_t>{code_});  // matched afresh
    after(7s, "plain");
    EXPECT_EQ(trigger_rows().back(), "code|App|2026-06-10 10:01:45+00:00|2026-06-10 10:01:52+00:00");
    EXPECT_EQ(t_.rows("SELECT keyword_id, seconds FROM daily_keyword_reports"),
              (std::vector<std::string>{std::to_string(code_) + "|107"}));
    EXPECT_EQ(check_day_totals(t_.db(), {.nothing_deleted = true}), std::vector<Difference>{});
}

TEST_F(ExecutorTest, FailedStoreIsReportedOnceAndTheNextMessageIsHandled) {
    Channel<notification::Notification> channel;
    auto push = [&](std::chrono::seconds d, std::string title) {
        clock_.advance(d);
        channel.send(NewWindow{window(std::move(title))});
    };
    after(5s, "misc");
    // The day totals of categories refuse every write: the span fails after its trigger row.
    t_.db().execute(
        "CREATE TRIGGER refuse_totals BEFORE INSERT ON daily_category_reports "
        "BEGIN SELECT RAISE(ABORT, 'day totals are read-only'); END;");

    push(30s, "plain");
    ::testing::internal::CaptureStderr();
    run_executor_once(t_.app, state_, channel, clock_);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error from Tracker Thread: day totals are read-only\n");
    EXPECT_EQ(state_.last_window.title, "plain");  // the new window is current despite the failure
    // Nothing of the failed span stays: no trigger without its totals.
    EXPECT_EQ(triggers(), 0);
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM trigger_keywords"), 0);
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM daily_keyword_reports"), 0);

    t_.db().execute("DROP TRIGGER refuse_totals;");
    push(12s, "code");
    ::testing::internal::CaptureStderr();
    run_executor_once(t_.app, state_, channel, clock_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const auto rows = trigger_rows();
    ASSERT_EQ(rows.size(), 1u);  // "plain"; the failed "misc" span is never stored again
    EXPECT_EQ(rows[0], "plain|App|2026-06-10 09:00:35+00:00|2026-06-10 09:00:47+00:00");
}

TEST_F(ExecutorTest, KeywordOrCategoryDeletedWhileCurrentIsLeftOut) {
    struct Case {
        const char* name;
        const char* deleted_table;  // "keywords" or "categories"
        bool keyword_kept;
    } cases[] = {
        {"keyword deleted: uncategorized", "keywords", false},
        {"one of its categories deleted: the rest counted", "categories", true},
    };
    for (const auto& c : cases) {
        TestApp t;
        const std::int64_t work = t.add_category("Work"), play = t.add_category("Play");
        const std::int64_t misc = t.add_keyword({"misc", std::nullopt, {work, play}});
        generate_matcher(t.app);
        TrackerState state = TrackerState::starting_at(clock_.now_local());
        auto send_after = [&](std::chrono::seconds d, const char* title) {
            clock_.advance(d);
            handle_notification(t.app, state, NewWindow{window(title)}, clock_);
        };
        send_after(5s, "misc notes");
        const std::int64_t gone = std::string(c.deleted_table) == "keywords" ? misc : play;
        t.db().execute(std::string("DELETE FROM ") + c.deleted_table + " WHERE id = " + std::to_string(gone));

        const std::int64_t trigger_id = t.count("SELECT COALESCE(MAX(id), 0) FROM triggers") + 1;
        ASSERT_NO_THROW(send_after(40s, "plain")) << c.name;
        const std::string uncategorized =
            "SELECT COUNT(*) FROM uncategorized_triggers WHERE trigger_id = " + std::to_string(trigger_id);
        EXPECT_EQ(t.count("SELECT COUNT(*) FROM triggers WHERE id = " + std::to_string(trigger_id)), 1)
            << c.name;
        EXPECT_EQ(t.count(uncategorized), c.keyword_kept ? 0 : 1) << c.name;
        EXPECT_EQ(t.rows("SELECT keyword_id, seconds FROM daily_keyword_reports"),
                  c.keyword_kept ? std::vector<std::string>{std::to_string(misc) + "|40"}
                                 : std::vector<std::string>{})
            << c.name;
        // Uncategorized holds the span when its keyword is gone.
        EXPECT_EQ(t.rows("SELECT category_id, seconds FROM daily_category_reports ORDER BY category_id"),
                  c.keyword_kept ? (std::vector<std::string>{std::to_string(work) + "|40"})
                                 : (std::vector<std::string>{"0|40"}))
            << c.name;
        EXPECT_EQ(t.emitter->events().size(), 1u) << c.name;
        EXPECT_EQ(check_day_totals(t.db(), {.nothing_deleted = true}), std::vector<Difference>{}) << c.name;
    }
}

TEST_F(ExecutorTest, EventFailureIsAnErrorAfterEverythingIsStored) {
    after(5s, "plain");
    t_.emitter->set_fail(true);
    clock_.advance(5s);
    EXPECT_THROW(send(window("code")), Error);
    EXPECT_EQ(triggers(), 1);
    EXPECT_EQ(state_.last_window.title, "code");
}

TEST_F(ExecutorTest, SpanQueuedBehindAHeldDatabaseKeepsItsRealLength) {
    Channel<notification::Notification> channel;
    std::thread tracker;
    {
        // Something else holds db (a re-match holds it for seconds) while the user switches twice.
        auto held = t_.app.app_state().db.lock();
        clock_.advance(5s);
        channel.send(NewWindow{window("first")});
        tracker = std::thread([&] {
            for (int i = 0; i < 2; ++i) run_executor_once(t_.app, state_, channel, clock_);
        });
        clock_.advance(7800ms);
        channel.send(NewWindow{window("second")});
        clock_.advance(20s);  // the tracker gets to the queued switch only now
    }
    tracker.join();
    EXPECT_EQ(
        trigger_rows(),
        (std::vector<std::string>{"first|App|2026-06-10 09:00:05+00:00|2026-06-10 09:00:12.800+00:00"}));
    EXPECT_EQ(t_.rows("SELECT category_id, seconds FROM daily_category_reports"),
              (std::vector<std::string>{"0|7"}));
    EXPECT_EQ(state_.last_window.title, "second");
}

namespace {

// One message of a sequence, at a time in milliseconds after 09:00:00 (when the tracker started).
// A window is stamped with that time, whenever it is handled; sleep and wake are handled then.
struct Step {
    enum Kind { kWindow, kSleep, kWake } kind;
    std::int64_t at_ms;
    std::string title;
};
Step win(std::int64_t at_ms, std::string title) {
    return {Step::kWindow, at_ms, std::move(title)};
}
Step sleep_at(std::int64_t at_ms) {
    return {Step::kSleep, at_ms, {}};
}
Step wake_at(std::int64_t at_ms) {
    return {Step::kWake, at_ms, {}};
}

// Titles that change every `period_ms` from `from_ms` until `to_ms` ("tick 0", "tick 1", ...).
std::vector<Step> ticking(std::int64_t from_ms, std::int64_t to_ms, std::int64_t period_ms,
                          const std::string& prefix = "tick ") {
    std::vector<Step> out;
    for (std::int64_t t = from_ms, i = 0; t < to_ms; t += period_ms, ++i)
        out.push_back(win(t, prefix + std::to_string(i)));
    return out;
}

std::vector<Step> concat(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A stored span as "title@from-to", times in milliseconds after 09:00:00.
std::string span(const std::string& title, std::int64_t from_ms, std::int64_t to_ms) {
    return title + "@" + std::to_string(from_ms) + "-" + std::to_string(to_ms);
}

}  // namespace

TEST_F(ExecutorTest, SpanTimesFollowTheObservedSwitches) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> spans;
    };
    // Titles with "code" match a productive keyword of a category; the others match nothing.
    std::vector<std::string> half_second_ticks = {span("plain", 5000, 10000)};
    for (int i = 1; i < 20; i += 2)
        half_second_ticks.push_back(
            span("tick " + std::to_string(i), 10000 + (i - 1) * 500, 11000 + (i - 1) * 500));
    const std::vector<Case> cases = {
        {"a title changing every 0.5 s for 10 s is stored in 1 s spans under the closing titles",
         concat({{win(5000, "plain")}, ticking(10000, 20000, 500), {win(20000, "end")}}), half_second_ticks},
        {"a title that matches a keyword and changes every 0.5 s gives it every second",
         concat({{win(5000, "plain")}, ticking(10000, 15000, 500, "code "), {win(15000, "end")}}),
         {span("plain", 5000, 10000), span("code 1", 10000, 11000), span("code 3", 11000, 12000),
          span("code 5", 12000, 13000), span("code 7", 13000, 14000), span("code 9", 14000, 15000)}},
        {"a flick just before midnight carries its time from the day before",
         {win(5000, "plain"), win(53999700, "flick"), win(54000200, "next"), win(54010000, "end")},
         {span("plain", 5000, 53999700), span("next", 53999700, 54010000)}},
        {"a title changing every 20 ms for 3 s",
         concat({{win(5000, "plain")}, ticking(10000, 13000, 20), {win(13000, "end")}}),
         {span("plain", 5000, 10000), span("tick 49", 10000, 11000), span("tick 99", 11000, 12000),
          span("tick 149", 12000, 13000)}},
        {"a 0.3 s flick between two long spans adds its time to the following span",
         {win(5000, "plain"), win(65000, "flick"), win(65300, "next"), win(125100, "end")},
         {span("plain", 5000, 65000), span("next", 65000, 125100)}},
        {"a flick before sleep is not carried across the wake",
         {win(5000, "plain"), win(60000, "flick"), sleep_at(60300), wake_at(3600000), win(3605000, "after"),
          win(3615000, "end")},
         {span("plain", 5000, 60000), span("flick", 3600000, 3605000), span("after", 3605000, 3615000)}},
        {"a moment after the wake is carried from the wake on",
         {win(5000, "plain"), sleep_at(9000), wake_at(100000), win(100400, "after"), win(110000, "end")},
         {span("plain", 5000, 9000), span("after", 100000, 110000)}},
        {"a window observed before the current span began is stale",
         {win(5000, "plain"), win(3000, "late"), win(10000, "end")},
         {span("plain", 5000, 10000)}},
        {"a window observed before the newest switch is stale, even after a carried start",
         {win(5000, "plain"), win(10000, "short"), win(10300, "current"), win(10100, "late"),
          win(20000, "end")},
         {span("plain", 5000, 10000), span("current", 10000, 20000)}},
        {"a window observed before the wake is stale",
         {win(5000, "plain"), sleep_at(9000), wake_at(100000), win(90000, "late"), win(105000, "end")},
         {span("plain", 5000, 9000), span("plain", 100000, 105000)}},
        {"a window that waited for the tracker to start is taken from its observation",
         {win(-2000, "early"), win(10000, "end")},
         {span("early", -2000, 10000)}},
        {"the same title goes on counting; a switch back after a flick joins it",
         {win(5000, "plain"), win(8000, "plain"), win(12000, "flick"), win(12400, "plain"),
          win(20000, "end")},
         {span("plain", 5000, 12000), span("plain", 12000, 20000)}},
    };
    const Instant base = local(2026, 6, 10, 9, 0, 0).instant;
    for (const Case& c : cases) {
        TestApp t;
        const std::int64_t work = t.add_category("Work");
        const std::int64_t code = t.add_keyword({"code", true, {work}});
        generate_matcher(t.app);
        FakeClock clock(to_local(base));
        TrackerState state = TrackerState::starting_at(clock.now_local());
        for (const Step& step : c.steps) {
            const LocalDateTime at = to_local(base + std::chrono::milliseconds(step.at_ms));
            if (step.kind == Step::kWindow) {
                Window w{step.title, std::nullopt, "App", "org.example.app", at, at, 0};
                handle_notification(t.app, state, NewWindow{std::move(w)}, clock);
            } else {
                clock.set(at);
                const Stamp stamp{at, std::nullopt};
                handle_notification(t.app, state,
                                    step.kind == Step::kSleep ? notification::Notification{SystemSleep{stamp}}
                                                              : notification::Notification{SystemWake{stamp}},
                                    clock);
            }
        }
        std::vector<std::string> stored;
        std::int64_t code_seconds = 0;
        auto rows = t.db().prepare("SELECT title, date_from, date_to FROM triggers ORDER BY id");
        while (rows.step()) {
            const Instant from = *parse_stored(rows.get_text(1)), to = *parse_stored(rows.get_text(2));
            auto ms = [&](Instant i) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(i - base).count();
            };
            const std::string title = rows.get_opt_text(0).value_or("NULL");
            stored.push_back(span(title, ms(from), ms(to)));
            if (title.starts_with("code"))
                code_seconds += std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
        }
        EXPECT_EQ(stored, c.spans) << c.name;
        EXPECT_EQ(t.count("SELECT COALESCE(SUM(seconds), 0) FROM daily_keyword_reports WHERE keyword_id = " +
                          std::to_string(code)),
                  code_seconds)
            << c.name;
        // Every day total agrees with the stored spans, split at midnight as the tracker splits.
        EXPECT_EQ(check_day_totals(t.db(), {.nothing_deleted = true}), std::vector<Difference>{})
            << c.name;
    }
}

TEST_F(ExecutorTest, CarriedTimeCountsTowardTheFocusGrace) {
    // An unclassified window that follows a dropped flick is closed by a productive one: its span,
    // carried time included, is what the 10 s grace is measured against, and what Focus receives.
    struct Case {
        const char* name;
        std::chrono::milliseconds plain;  // time on "plain" after the 0.6 s flick
        std::int64_t focus_seconds;
    } cases[] = {
        {"9.2 s + 0.6 s carried = 9 s: focus", 9200ms, 9},
        {"10.5 s + 0.6 s carried = 11 s: no focus", 10500ms, 0},
    };
    for (const auto& c : cases) {
        after(60s, std::string("video ") + c.name);  // unproductive: what closes it is never focus
        const auto focus_before =
            t_.count("SELECT COALESCE(SUM(seconds), 0) FROM daily_category_reports WHERE category_id = 1");
        after(20s, std::string("flick ") + c.name);
        after(600ms, std::string("plain ") + c.name);
        after(c.plain, std::string("code ") + c.name);
        EXPECT_EQ(
            t_.count("SELECT COALESCE(SUM(seconds), 0) FROM daily_category_reports WHERE category_id = 1") -
                focus_before,
            c.focus_seconds)
            << c.name;
    }
}

// A browser window whose address came after its first snapshot (its page tree was not there yet)
// is sent again with the same title: the open span takes the address, and with it the keyword the
// address matches, from the span's start. Nothing else in a snapshot of the same window changes the
// span; the same title in another application is another window, with its own address.
TEST_F(ExecutorTest, TheCurrentWindowTakesItsLateAddress) {
    struct Case {
        const char* what;
        std::optional<std::string> first_url;
        std::optional<std::string> late_url;
        const char* late_app;
        const char* late_bundle;
        std::vector<std::string> stored;  // "url|seconds" of the spans with the title
        bool matched_by_address;
    };
    const Case cases[] = {
        {"address later",
         std::nullopt,
         "https://video.example/",
         "App",
         "org.example.app",
         {"https://video.example/|13"},
         true},
        {"address already there",
         "https://plain.example/",
         "https://video.example/",
         "App",
         "org.example.app",
         {"https://plain.example/|13"},
         false},
        {"still none", std::nullopt, std::nullopt, "App", "org.example.app", {"NULL|13"}, false},
        {"another application of that title",
         std::nullopt,
         "https://video.example/",
         "Other",
         "org.example.other",
         {"NULL|3", "https://video.example/|10"},
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string title = "Page " + std::to_string(++n);
        after(1s, title);
        state_.last_window.url = c.first_url;
        clock_.advance(3s);
        auto late = window(title, c.late_app);
        late.url = c.late_url;
        late.bundle_identifier = c.late_bundle;
        send(late);
        after(10s, "between " + title);
        EXPECT_EQ(t_.rows("SELECT coalesce(url, 'NULL'), strftime('%s', date_to) - strftime('%s', date_from) "
                          "FROM triggers WHERE title = '" +
                          title + "' ORDER BY id"),
                  c.stored)
            << c.what;
        EXPECT_EQ(t_.count("SELECT COUNT(*) FROM trigger_keywords JOIN triggers ON triggers.id = trigger_id "
                           "WHERE title = '" + title + "' AND keyword_id = " + std::to_string(video_)),
                  c.matched_by_address ? 1 : 0)
            << c.what;
    }
    EXPECT_EQ(check_day_totals(t_.db(), {.nothing_deleted = true}), std::vector<Difference>{});
}
