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
// time (after 09:00:00) the capture stamped; they differ once the wall clock has stepped. Messages
// are handled in the order of the steps, which is not always the order of their stamps (the
// return from away is heard at the next idle check, after the windows that followed it).
struct Step {
    enum Kind { kWindow, kAway, kBack, kNone, kSleep, kWake, kLost } kind;
    std::int64_t at_ms;
    std::int64_t wall_ms;
    std::string title;  // "NULL": a window without a title
    std::optional<std::string> app = "App";
    std::optional<std::string> bundle = "org.example.app";
    std::optional<std::string> identity{};  // which window of the display server, where told
    std::optional<std::string> url{};
};
Step win(std::int64_t at_ms, std::string title) {
    return {Step::kWindow, at_ms, at_ms, std::move(title)};
}
// A window of application `app` (its identifier "org.example.<app>") and display-server window
// `identity`.
Step win_of(std::int64_t at_ms, std::string title, std::string app, std::optional<std::string> identity,
            std::optional<std::string> url = std::nullopt) {
    const std::string bundle = "org.example." + app;
    return {Step::kWindow,       at_ms,         at_ms, std::move(title), std::move(app), bundle,
            std::move(identity), std::move(url)};
}
// A window with no title, application name or identifier: nothing tells what it is.
Step blank(std::int64_t at_ms) {
    return {Step::kWindow, at_ms, at_ms, "NULL", std::nullopt, std::nullopt};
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
// The tracker gets to a message this long after its stamp (it waited behind a held database, or
// behind the idle check's period).
constexpr std::int64_t kHandledLaterMs = 2500;

// A stored span as "title@from-to", wall-clock times in milliseconds after 09:00:00; the
// application follows the title as "title/app" where it is not "App", and the address as
// "title<url>" where there is one.
std::string span(const std::string& title, std::int64_t from_ms, std::int64_t to_ms) {
    return title + "@" + std::to_string(from_ms) + "-" + std::to_string(to_ms);
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> spans;
    std::int64_t focus_seconds = 0;
};

// Plays the case's messages to a tracker over a fresh database (the keyword "code" is productive)
// and compares the stored spans, the Focus total and the day totals with the case's.
void run_case(const Case& c) {
    const Instant base = local(2026, 6, 10, 9, 0, 0).instant;
    const SteadyInstant steady_base{std::chrono::hours(1000)};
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
        const bool handled_later = step.kind == Step::kSleep || step.kind == Step::kWake;
        const Stamp now = handled_later ? stamp_before(at, -std::chrono::milliseconds(kHandledLaterMs)) : at;
        clock.set(now.wall);
        clock.set_steady(*now.steady);
        notification::Notification message = notification::SystemSleep{at};
        switch (step.kind) {
            case Step::kWindow: {
                std::optional<std::string> title;
                if (step.title != "NULL") title = step.title;
                Window w{title,   step.url, step.app,  step.bundle,  at.wall,
                         at.wall, 0,        at.steady, step.identity};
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
                message = notification::SystemSleep{at};
                break;
            case Step::kWake:
                message = notification::SystemWake{at};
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
    auto rows =
        t.db().prepare("SELECT title, date_from, date_to, executable_name, url FROM triggers ORDER BY id");
    while (rows.step()) {
        const Instant from = *parse_stored(rows.get_text(1)), to = *parse_stored(rows.get_text(2));
        auto ms = [&](Instant i) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(i - base).count();
        };
        std::string title = rows.get_opt_text(0).value_or("NULL");
        if (const auto app = rows.get_opt_text(3); app != "App") title += "/" + app.value_or("NULL");
        if (const auto url = rows.get_opt_text(4)) title += "<" + *url + ">";
        stored.push_back(span(title, ms(from), ms(to)));
    }
    EXPECT_EQ(stored, c.spans) << c.name;
    // A span closed by the user leaving is never focus: nothing productive follows it.
    EXPECT_EQ(t.count("SELECT COALESCE(SUM(seconds), 0) FROM daily_category_reports WHERE category_id = 1"),
              c.focus_seconds)
        << c.name;
    // Every day total agrees with the stored spans (their dates and their seconds).
    EXPECT_EQ(check_day_totals(t.db(), {.nothing_deleted = true}), std::vector<Difference>{}) << c.name;
}

}  // namespace

TEST(TrackerPresence, StoredSpansFollowTheUser) {
    ScopedTz tz("UTC");
    const std::vector<Case> cases = {
        {"away with the window left in front: the span ends where input stopped, the return starts it again",
         {win(5000, "code doc"), away_since(65000), back_at(7265000), win(7275000, "end")},
         {span("code doc", 5000, 65000), span("code doc", 7265000, 7275000)}},
        {"the work before leaving is kept; a switch while away only replaces the window in front",
         {win(5000, "plain"), away_since(315000), win(400000, "code later"), back_at(1000000),
          win(1010000, "end")},
         {span("plain", 5000, 315000), span("code later", 1000000, 1010000)}},
        {"a window that came to the front after the return closes the one in front at the return",
         {win(5000, "plain"), away_since(65000), win(501000, "late"), back_at(500000), win(510000, "end")},
         {span("plain", 5000, 65000), span("plain", 500000, 501000), span("late", 501000, 510000)}},
        {"input that stopped before the span began ends it where it began",
         {win(5000, "plain"), win(100000, "next"), away_since(50000), back_at(200000), win(210000, "end")},
         {span("plain", 5000, 100000), span("next", 200000, 210000)}},
        {"away twice is one away; back without away changes nothing",
         {win(5000, "plain"), back_at(6000), away_since(65000), away_since(80000), back_at(400000),
          win(410000, "end")},
         {span("plain", 5000, 65000), span("plain", 400000, 410000)}},
        {"no active window between two windows is not recorded",
         {win(5000, "plain"), none_at(8000), win(13000, "next"), win(20000, "end")},
         {span("plain", 5000, 8000), span("next", 13000, 20000)}},
        {"a closed window's span ends at the close; an untitled window afterwards is recorded",
         {win(5000, "plain"), none_at(10000), win(51000, "NULL"), win(60000, "end")},
         {span("plain", 5000, 10000), span("NULL", 51000, 60000)}},
        {"no window while away, then back: nothing is current until a window comes",
         {win(5000, "plain"), away_since(65000), none_at(100000), back_at(200000), win(250000, "next"),
          win(260000, "end")},
         {span("plain", 5000, 65000), span("next", 250000, 260000)}},
        {"away with no window: nothing to end; a window after the return starts its span",
         {win(5000, "plain"), none_at(10000), away_since(20000), back_at(500000), win(510000, "next"),
          win(520000, "end")},
         {span("plain", 5000, 10000), span("next", 510000, 520000)}},
        {"the wall clock stepped back an hour: no switch is dropped, every span keeps its length",
         {win(5000, "plain"), win_stepped(60000, -3600000, "a"), win_stepped(120000, -3600000, "b"),
          win_stepped(180000, -3600000, "c"), win_stepped(3840000, -3600000, "end")},
         {span("plain", 5000, 60000), span("a", -3540000, -3480000), span("b", -3480000, -3420000),
          span("c", -3420000, 240000)}},
        {"the wall clock stepped forward an hour: the open span is stored with its real length",
         {win(5000, "plain"), win_stepped(305000, 3600000, "next"), win_stepped(315000, 3600000, "end")},
         {span("plain", 5000, 305000), span("next", 3905000, 3915000)}},
        {"a sub-second span across a step carries its real time",
         {win(5000, "plain"), win(60000, "flick"), win_stepped(60400, 7200000, "code"),
          win_stepped(70000, 7200000, "end")},
         {span("plain", 5000, 60000), span("code", 60000, 70000)}},
        {"the display lost: the open span is stored up to the loss and nothing after it",
         {win(5000, "plain"), lost_at(65000), win(70000, "after"), win(80000, "end")},
         {span("plain", 5000, 65000)}},
        {"away before a sleep stays away after the wake until input returns",
         {win(5000, "plain"), away_since(65000), sleep_at(400000), wake_at(5000000), win(5001000, "next"),
          back_at(5100000), win(5110000, "end")},
         {span("plain", 5000, 65000), span("next", 5100000, 5110000)}},
    };
    for (const Case& c : cases) run_case(c);
}

// The tracker starts with no window, and a window that tells nothing about itself is none.
TEST(TrackerPresence, NothingIsStoredForAWindowThatIsNotThere) {
    ScopedTz tz("UTC");
    const std::vector<Case> cases = {
        {"nothing is recorded before the first window, and that time is no focus",
         {win(8000, "code a"), win(20000, "code b"), win(30000, "end")},
         {span("code a", 8000, 20000), span("code b", 20000, 30000)},
         12},
        {"a window without title, application and identifier ends the span as no window does",
         {win(5000, "plain"), blank(10000), win(15000, "next"), win(20000, "end")},
         {span("plain", 5000, 10000), span("next", 15000, 20000)}},
        {"a window without anything first: nothing until a real window",
         {blank(3000), win(9000, "code"), win(12000, "end")},
         {span("code", 9000, 12000)}},
        {"the display lost before any window: nothing is stored", {lost_at(7000)}, {}},
        {"away before any window: the window in front at the return starts then",
         {away_since(2000), win(100000, "x"), back_at(400000), win(405000, "end")},
         {span("x", 400000, 405000)}},
        {"a window without anything in front at the return: nothing until a real window",
         {win(5000, "plain"), away_since(65000), blank(100000), back_at(400000), win(410000, "next"),
          win(420000, "end")},
         {span("plain", 5000, 65000), span("next", 410000, 420000)}},
        {"asleep before any window: nothing is current at the wake",
         {sleep_at(2000), wake_at(50000), win(60000, "x"), win(70000, "end")},
         {span("x", 60000, 70000)}},
    };
    for (const Case& c : cases) run_case(c);
}

// Two snapshots are one window only with the same title, application and display-server window.
TEST(TrackerPresence, AnotherWindowIsAnotherSpanWhateverTheTitle) {
    ScopedTz tz("UTC");
    const std::vector<Case> cases = {
        {"an xterm and an xmessage, both titled Untitled, in turn every 4 s",
         {win_of(5000, "Untitled", "XTerm", "x11:0x200001"),
          win_of(9000, "Untitled", "Xmessage", "x11:0x400001"),
          win_of(13000, "Untitled", "XTerm", "x11:0x200001"),
          win_of(17000, "Untitled", "Xmessage", "x11:0x400001"),
          win_of(21000, "Untitled", "XTerm", "x11:0x200001"), win(25000, "end")},
         {span("Untitled/XTerm", 5000, 9000), span("Untitled/Xmessage", 9000, 13000),
          span("Untitled/XTerm", 13000, 17000), span("Untitled/Xmessage", 17000, 21000),
          span("Untitled/XTerm", 21000, 25000)}},
        {"two windows of one application with one title",
         {win_of(5000, "Inbox", "Firefox", "x11:1"), win_of(8000, "Inbox", "Firefox", "x11:2"),
          win_of(12000, "Inbox", "Firefox", "x11:1"), win(20000, "end")},
         {span("Inbox/Firefox", 5000, 8000), span("Inbox/Firefox", 8000, 12000),
          span("Inbox/Firefox", 12000, 20000)}},
        {"one title in two applications whose windows are not told apart",
         {win_of(5000, "Untitled", "Alpha", std::nullopt), win_of(9000, "Untitled", "Beta", std::nullopt),
          win(15000, "end")},
         {span("Untitled/Alpha", 5000, 9000), span("Untitled/Beta", 9000, 15000)}},
        {"another window's address is its own span's, not the open one's",
         {win_of(5000, "Inbox", "Firefox", "x11:1"),
          win_of(9000, "Inbox", "Firefox", "x11:2", "https://b.example/"), win(15000, "end")},
         {span("Inbox/Firefox", 5000, 9000), span("Inbox/Firefox<https://b.example/>", 9000, 15000)}},
        {"the open window's own late address joins its span",
         {win_of(5000, "Inbox", "Firefox", "x11:1"),
          win_of(7000, "Inbox", "Firefox", "x11:1", "https://a.example/"), win(12000, "end")},
         {span("Inbox/Firefox<https://a.example/>", 5000, 12000)}},
        {"one window whose title does not change goes on counting, identity known or not",
         {win_of(5000, "Doc", "Editor", std::nullopt), win_of(9000, "Doc", "Editor", std::nullopt),
          win_of(15000, "Sheet", "Calc", "x11:7"), win_of(18000, "Sheet", "Calc", "x11:7"),
          win(25000, "end")},
         {span("Doc/Editor", 5000, 15000), span("Sheet/Calc", 15000, 25000)}},
    };
    for (const Case& c : cases) run_case(c);
}

// The return is heard at the next idle check, after the windows that came to the front since the
// input: each of them counts from its own moment.
TEST(TrackerPresence, TheReturnFromAwayIsExact) {
    ScopedTz tz("UTC");
    const std::vector<Case> cases = {
        {"input, then three windows in turn before the idle check hears the return",
         {win(5000, "work"), away_since(65000), win(400500, "alpha"), win(402500, "bravo"),
          win(404100, "charlie"), back_at(400300), win(405700, "end")},
         {span("work", 5000, 65000), span("alpha", 400300, 402500), span("bravo", 402500, 404100),
          span("charlie", 404100, 405700)}},
        {"the window in front at the return is the last one before it",
         {win(5000, "plain"), away_since(65000), win(200000, "while away"), win(300000, "still away"),
          win(401000, "after one"), win(403000, "after two"), back_at(400000), win(410000, "end")},
         {span("plain", 5000, 65000), span("still away", 400000, 401000), span("after one", 401000, 403000),
          span("after two", 403000, 410000)}},
        {"no window after the return, then a window",
         {win(5000, "plain"), away_since(65000), win(401000, "a"), none_at(403000), win(406000, "b"),
          back_at(400000), win(410000, "end")},
         {span("plain", 5000, 65000), span("plain", 400000, 401000), span("a", 401000, 403000),
          span("b", 406000, 410000)}},
        {"a switch within a second of the return carries the second",
         {win(5000, "plain"), away_since(65000), win(400400, "a"), back_at(400000), win(410000, "end")},
         {span("plain", 5000, 65000), span("a", 400000, 410000)}},
        {"the focus rule applies to the switches after the return",
         {win(5000, "code a"), away_since(65000), win(401000, "code b"), back_at(400000), win(412000, "end")},
         {span("code a", 5000, 65000), span("code a", 400000, 401000), span("code b", 401000, 412000)},
         1},
        {"a window observed before one already seen stays dropped while away",
         {win(5000, "plain"), away_since(65000), win(300000, "x"), win(200000, "stale"), back_at(400000),
          win(410000, "end")},
         {span("plain", 5000, 65000), span("x", 400000, 410000)}},
    };
    for (const Case& c : cases) run_case(c);
}

// Sleep and wake are dated where they were heard, though the tracker gets to them later.
TEST(TrackerPresence, SleepKeepsTheWorkBeforeItAndTheWakeRecordsAgain) {
    ScopedTz tz("UTC");
    const std::vector<Case> cases = {
        {"alpha 5 s, sleep, wake 15 s later, alpha 6 s",
         {win(5000, "alpha"), sleep_at(10000), wake_at(25000), win(31000, "end")},
         {span("alpha", 5000, 10000), span("alpha", 25000, 31000)}},
        {"a window that came to the front while asleep is in front at the wake",
         {win(5000, "alpha"), sleep_at(10000), win(11000, "lock screen"), wake_at(60000), win(70000, "end")},
         {span("alpha", 5000, 10000), span("lock screen", 60000, 70000)}},
        {"no window at the sleep: nothing at the wake until a window",
         {win(5000, "alpha"), none_at(8000), sleep_at(10000), wake_at(60000), win(65000, "beta"),
          win(70000, "end")},
         {span("alpha", 5000, 8000), span("beta", 65000, 70000)}},
        {"a window observed before the wake is stale",
         {win(5000, "plain"), sleep_at(9000), wake_at(100000), win(90000, "late"), win(105000, "end")},
         {span("plain", 5000, 9000), span("plain", 100000, 105000)}},
        {"input heard while asleep: recording starts at the wake",
         {win(5000, "plain"), away_since(65000), sleep_at(400000), back_at(500000), wake_at(600000),
          win(610000, "end")},
         {span("plain", 5000, 65000), span("plain", 600000, 610000)}},
        {"a wake without a sleep changes nothing",
         {win(5000, "plain"), wake_at(8000), win(12000, "end")},
         {span("plain", 5000, 12000)}},
        {"the first second after the wake is carried into the next window",
         {win(5000, "code"), sleep_at(9000), wake_at(100000), win(100400, "code 2"), win(110000, "end")},
         {span("code", 5000, 9000), span("code 2", 100000, 110000)}},
    };
    for (const Case& c : cases) run_case(c);
}
