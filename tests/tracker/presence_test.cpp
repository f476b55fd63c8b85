// What the tracker records when the user is away, when no window is active, when the wall clock
// steps while a span is open, and when the display is lost: scripted message sequences with both
// clocks stamped, checked against the stored spans and the day totals.
#include <gtest/gtest.h>

#include "tracker/consistency.hpp"
#include "tracker/executor.hpp"
#include "tracker/generate_matcher.hpp"
#include "tracker_fixtures.hpp"

using namespace orrely;
using namespace orrely::tracker;
using namespace orrely::tracker::testing;
using namespace std::chrono_literals;

namespace {

// One message. `at_ms` is the monotonic time after the tracker started, `wall_ms` the wall-clock
// time (after 09:00:00) the capture stamped; they differ once the wall clock has stepped.
struct Step {
    enum Kind { kWindow, kAway, kBack, kNone, kSleep, kWake, kLost } kind;
    std::int64_t at_ms;
    std::int64_t wall_ms;
    std::string title;  // "NULL": a window without a title
};
Step win(std::int64_t at_ms, std::string title) {
    return {Step::kWindow, at_ms, at_ms, std::move(title)};
}
// A window stamped after the wall clock stepped by `step_ms`.
Step win_stepped(std::int64_t at_ms, std::int64_t step_ms, std::string title) {
    return {Step::kWindow, at_ms, at_ms + step_ms, std::move(title)};
}
Step away_since(std::int64_t at_ms) {
    return {Step::kAway, at_ms, at_ms, {}};
}
Step back_at(std::int64_t at_ms) {
    return {Step::kBack, at_ms, at_ms, {}};
}
Step none_at(std::int64_t at_ms) {
    return {Step::kNone, at_ms, at_ms, {}};
}
Step sleep_at(std::int64_t at_ms) {
    return {Step::kSleep, at_ms, at_ms, {}};
}
Step wake_at(std::int64_t at_ms) {
    return {Step::kWake, at_ms, at_ms, {}};
}
Step lost_at(std::int64_t at_ms) {
    return {Step::kLost, at_ms, at_ms, {}};
}

// A stored span as "title@from-to", wall-clock times in milliseconds after 09:00:00.
std::string span(const std::string& title, std::int64_t from_ms, std::int64_t to_ms) {
    return title + "@" + std::to_string(from_ms) + "-" + std::to_string(to_ms);
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> spans;
    std::int64_t focus_seconds = 0;
};

}  // namespace

TEST(TrackerPresence, StoredSpansFollowTheUser) {
    ScopedTz tz("UTC");
    const std::vector<Case> cases = {
        {"away with the window left in front: the span ends where input stopped, the return starts it again",
         {win(5000, "code doc"), away_since(65000), back_at(7265000), win(7275000, "end")},
         {span("NULL", 0, 5000), span("code doc", 5000, 65000), span("code doc", 7265000, 7275000)},
         5},  // only the start span, closed by a productive window
        {"the work before leaving is kept; a switch while away only replaces the window in front",
         {win(5000, "plain"), away_since(315000), win(400000, "code later"), back_at(1000000),
          win(1010000, "end")},
         {span("NULL", 0, 5000), span("plain", 5000, 315000), span("code later", 1000000, 1010000)}},
        {"a window that came to the front after the return is current from its own observation",
         {win(5000, "plain"), away_since(65000), win(501000, "late"), back_at(500000), win(510000, "end")},
         {span("NULL", 0, 5000), span("plain", 5000, 65000), span("late", 501000, 510000)}},
        {"input that stopped before the span began ends it where it began",
         {win(5000, "plain"), win(100000, "next"), away_since(50000), back_at(200000), win(210000, "end")},
         {span("NULL", 0, 5000), span("plain", 5000, 100000), span("next", 200000, 210000)}},
        {"away twice is one away; back without away changes nothing",
         {win(5000, "plain"), back_at(6000), away_since(65000), away_since(80000), back_at(400000),
          win(410000, "end")},
         {span("NULL", 0, 5000), span("plain", 5000, 65000), span("plain", 400000, 410000)}},
        {"no active window between two windows is not recorded",
         {win(5000, "plain"), none_at(8000), win(13000, "next"), win(20000, "end")},
         {span("NULL", 0, 5000), span("plain", 5000, 8000), span("next", 13000, 20000)}},
        {"a closed window's span ends at the close; an untitled window afterwards is recorded",
         {win(5000, "plain"), none_at(10000), win(51000, "NULL"), win(60000, "end")},
         {span("NULL", 0, 5000), span("plain", 5000, 10000), span("NULL", 51000, 60000)}},
        {"no window while away, then back: nothing is current until a window comes",
         {win(5000, "plain"), away_since(65000), none_at(100000), back_at(200000), win(250000, "next"),
          win(260000, "end")},
         {span("NULL", 0, 5000), span("plain", 5000, 65000), span("next", 250000, 260000)}},
        {"away with no window: nothing to end; a window after the return starts its span",
         {win(5000, "plain"), none_at(10000), away_since(20000), back_at(500000), win(510000, "next"),
          win(520000, "end")},
         {span("NULL", 0, 5000), span("plain", 5000, 10000), span("next", 510000, 520000)}},
        {"the wall clock stepped back an hour: no switch is dropped, every span keeps its length",
         {win(5000, "plain"), win_stepped(60000, -3600000, "a"), win_stepped(120000, -3600000, "b"),
          win_stepped(180000, -3600000, "c"), win_stepped(3840000, -3600000, "end")},
         {span("NULL", 0, 5000), span("plain", 5000, 60000), span("a", -3540000, -3480000),
          span("b", -3480000, -3420000), span("c", -3420000, 240000)}},
        {"the wall clock stepped forward an hour: the open span is stored with its real length",
         {win(5000, "plain"), win_stepped(305000, 3600000, "next"), win_stepped(315000, 3600000, "end")},
         {span("NULL", 0, 5000), span("plain", 5000, 305000), span("next", 3905000, 3915000)}},
        {"a sub-second span across a step carries its real time",
         {win(5000, "plain"), win(60000, "flick"), win_stepped(60400, 7200000, "code"),
          win_stepped(70000, 7200000, "end")},
         {span("NULL", 0, 5000), span("plain", 5000, 60000), span("code", 60000, 70000)}},
        {"the display lost: the open span is stored up to the loss and nothing after it",
         {win(5000, "plain"), lost_at(65000), win(70000, "after"), win(80000, "end")},
         {span("NULL", 0, 5000), span("plain", 5000, 65000)}},
        {"away before a sleep stays away after the wake until input returns",
         {win(5000, "plain"), away_since(65000), sleep_at(400000), wake_at(5000000), win(5001000, "next"),
          back_at(5100000), win(5110000, "end")},
         {span("NULL", 0, 5000), span("plain", 5000, 65000), span("next", 5100000, 5110000)}},
    };
    const Instant base = local(2026, 6, 10, 9, 0, 0).instant;
    const SteadyInstant steady_base{std::chrono::hours(1000)};
    for (const Case& c : cases) {
        TestApp t;
        const std::int64_t work = t.add_category("Work");
        t.add_keyword({"code", true, {work}});
        generate_matcher(t.app);
        FakeClock clock(to_local(base));
        clock.set_steady(steady_base);
        TrackerState state = TrackerState::starting_at(clock.now_stamp());
        std::shared_ptr<std::promise<bool>> saved;
        for (const Step& step : c.steps) {
            const Stamp at{to_local(base + std::chrono::milliseconds(step.wall_ms)),
                           steady_base + std::chrono::milliseconds(step.at_ms)};
            clock.set(at.wall);
            clock.set_steady(*at.steady);
            notification::Notification message = notification::SystemSleep{};
            switch (step.kind) {
                case Step::kWindow: {
                    std::optional<std::string> title;
                    if (step.title != "NULL") title = step.title;
                    Window w{title, std::nullopt, "App", "org.example.app", at.wall, at.wall, 0, at.steady};
                    message = notification::NewWindow{std::move(w)};
                    break;
                }
                case Step::kAway:
                    message = notification::UserAway{at};
                    break;
                case Step::kBack:
                    message = notification::UserBack{at};
                    break;
                case Step::kNone:
                    message = notification::NoWindow{at};
                    break;
                case Step::kSleep:
                    message = notification::SystemSleep{};
                    break;
                case Step::kWake:
                    message = notification::SystemWake{};
                    break;
                case Step::kLost:
                    saved = std::make_shared<std::promise<bool>>();
                    message = notification::CaptureLost{at, saved};
                    break;
            }
            handle_notification(t.app, state, std::move(message), clock);
        }
        if (saved) {
            auto done = saved->get_future();
            ASSERT_EQ(done.wait_for(0s), std::future_status::ready) << c.name;
            EXPECT_TRUE(done.get()) << c.name;
        }

        std::vector<std::string> stored;
        auto rows = t.db().prepare("SELECT title, date_from, date_to FROM triggers ORDER BY id");
        while (rows.step()) {
            const Instant from = *parse_stored(rows.get_text(1)), to = *parse_stored(rows.get_text(2));
            auto ms = [&](Instant i) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(i - base).count();
            };
            stored.push_back(span(rows.get_opt_text(0).value_or("NULL"), ms(from), ms(to)));
        }
        EXPECT_EQ(stored, c.spans) << c.name;
        // A span closed by the user leaving is never focus: nothing productive follows it.
        EXPECT_EQ(
            t.count("SELECT COALESCE(SUM(seconds), 0) FROM daily_category_reports WHERE category_id = 1"),
            c.focus_seconds)
            << c.name;
        // Every day total agrees with the stored spans (their dates and their seconds).
        EXPECT_EQ(check_day_totals(t.db(), {.nothing_deleted = true}), std::vector<Difference>{}) << c.name;
    }
}
