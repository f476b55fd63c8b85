#include "tracker/idle_watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "tracker/idle_seconds.hpp"
#include "tracker_fixtures.hpp"

using namespace orrely;
using namespace orrely::tracker;
using namespace orrely::tracker::testing;
using namespace std::chrono_literals;

namespace {

// Answers the scripted idle times (in seconds) in turn, then "cannot ask".
class ScriptedIdle final : public platform::IdleTimeSource {
  public:
    explicit ScriptedIdle(std::vector<std::optional<std::uint64_t>> seconds)
        : script_(seconds.begin(), seconds.end()) {}
    std::optional<std::uint64_t> idle_time_ns() override {
        if (script_.empty()) return std::nullopt;
        auto s = script_.front();
        script_.pop_front();
        if (!s) return std::nullopt;
        return *s * 1'000'000'000ULL + 999'999'999ULL;  // the remainder is dropped
    }

  private:
    std::deque<std::optional<std::uint64_t>> script_;
};

// Counts the sleeps; the sleep after `limit` of them ends the watcher (which never returns by
// itself) by throwing Stop.
struct Stop {};
class CountingSleeper final : public Sleeper {
  public:
    explicit CountingSleeper(std::size_t limit = 100) : limit_(limit) {}
    void sleep_for(std::chrono::milliseconds d) override {
        if (slept.size() == limit_) throw Stop{};
        slept.push_back(d);
    }
    std::vector<std::chrono::milliseconds> slept;

  private:
    std::size_t limit_;
};

struct Step {
    std::uint64_t system_idle;
    std::uint64_t idle_after;
    std::optional<bool> event;  // "idleDetected" payload, or none
    // What the tracker is told, with its moment in seconds before the check ("away -302",
    // "back -2"), or nothing.
    std::string told{};
};

// The tracker message as "away -S" / "back -S" relative to `now`, or "" for none.
std::string told(Channel<notification::Notification>& channel, const Stamp& now) {
    auto m = channel.try_recv();
    if (!m) return "";
    auto seconds_before = [&](const Stamp& at) {
        EXPECT_EQ(*now.steady - *at.steady, now.wall.instant - at.wall.instant);  // both clocks agree
        return std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(at.wall.instant - now.wall.instant).count());
    };
    if (auto* away = std::get_if<notification::UserAway>(&*m)) return "away " + seconds_before(away->since);
    if (auto* back = std::get_if<notification::UserBack>(&*m)) return "back " + seconds_before(back->at);
    return "another message";
}

class IdleWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override { idle_seconds.store(0); }
    void TearDown() override { idle_seconds.store(0); }

    void run(const std::vector<Step>& steps) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            t_.emitter->clear();
            const Stamp now{to_local(Instant(std::chrono::hours(500000)) + std::chrono::seconds(5 * i)),
                            SteadyInstant(std::chrono::hours(1) + std::chrono::seconds(5 * i))};
            clock_.set(now.wall);
            clock_.set_steady(*now.steady);
            idle_check(t_.app, steps[i].system_idle * 1'000'000'000ULL, clock_, channel_);
            EXPECT_EQ(idle_seconds.load(), steps[i].idle_after) << "check " << i;
            EXPECT_EQ(told(channel_, now), steps[i].told) << "check " << i;
            EXPECT_FALSE(channel_.try_recv()) << "check " << i;
            const auto ev = t_.emitter->events();
            if (steps[i].event) {
                ASSERT_EQ(ev.size(), 1u) << "check " << i;
                EXPECT_EQ(ev[0].first, "idleDetected");
                EXPECT_EQ(ev[0].second, nlohmann::json(*steps[i].event)) << "check " << i;
            } else {
                EXPECT_TRUE(ev.empty()) << "check " << i;
            }
        }
    }
    TestApp t_;
    Channel<notification::Notification> channel_;
    FakeClock clock_{local(2026, 6, 10, 9, 0, 0)};
};

}  // namespace

TEST_F(IdleWatcherTest, FollowsGrowingIdleTimeAndReportsAwayFrom300) {
    run({{7, 7, std::nullopt},
         {12, 12, std::nullopt},
         {17, 17, std::nullopt},
         {297, 297, std::nullopt},
         {302, 302, true, "away -302"},  // the tracker hears it once, dated when input stopped
         {307, 307, true},
         {2, 0, false, "back -2"},  // input since the last check, 2 s ago
         {1, 0, false}});
}

TEST_F(IdleWatcherTest, GrowthOfFiveIsIdleAndFourIsActivity) {
    run({{10, 10, std::nullopt},
         {15, 15, std::nullopt},
         {19, 0, false},
         {5, 5, std::nullopt},
         {0, 0, false}});
}

TEST_F(IdleWatcherTest, StartWhileAwayReportsAtTheFirstCheck) {
    run({{1200, 1200, true, "away -1200"}, {1205, 1205, true}, {3, 0, false, "back -3"}});
}

TEST_F(IdleWatcherTest, NoIdleFigureMeansActiveEveryCheck) {
    run({{0, 0, false}, {0, 0, false}});
}

// Without an answer there is no check (idle_seconds keeps its value, nothing is emitted), said once
// on standard error each time the answers stop; an answer that comes later is checked as usual.
// While away the idle time is read every 200 ms, and the first reading that shows input is checked
// at once.
TEST_F(IdleWatcherTest, LoopSleepsFiveSecondsAndKeepsAskingWhileIdleTimeCannotBeRead) {
    ScriptedIdle source({7, std::nullopt, std::nullopt, 400, 1, 8, std::nullopt, 20});
    CountingSleeper sleeper(8);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(idle_watcher(t_.app, source, sleeper, clock_, channel_), Stop);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sleeper.slept, (std::vector<std::chrono::milliseconds>{5s, 5s, 5s, 5s, 200ms, 5s, 5s, 5s}));
    const std::string line = std::string(kNoIdleSourceMessage) + "\n";
    EXPECT_EQ(said, line + line);  // once for each stretch without an answer
    EXPECT_EQ(idle_seconds.load(), 20u);
    const auto events = t_.emitter->events();
    ASSERT_EQ(events.size(), 2u);  // away at 400, back at 1; nothing while unanswered
    EXPECT_EQ(events[0].second, nlohmann::json(true));
    EXPECT_EQ(events[1].second, nlohmann::json(false));
}

TEST_F(IdleWatcherTest, WhileUnansweredTheLastValueStays) {
    ScriptedIdle source({7, 400, std::nullopt, std::nullopt});
    CountingSleeper sleeper(4);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(idle_watcher(t_.app, source, sleeper, clock_, channel_), Stop);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(idle_seconds.load(), 400u);  // a tracker that saw the user away keeps seeing it
    EXPECT_EQ(t_.emitter->events().size(), 1u);
}

TEST_F(IdleWatcherTest, UndeliverableEventIsAPanic) {
    t_.emitter->set_fail(true);
    ScriptedIdle source({1});
    CountingSleeper sleeper;
    set_panic_hook([](const PanicInfo&) {});  // keep the report off the test output
    EXPECT_FALSE(catch_panic([&] { idle_watcher(t_.app, source, sleeper, clock_, channel_); }));
    set_panic_hook(nullptr);
}

// The growth rule counts whole seconds, but the moments told to the tracker keep the fraction the
// idle source gave: the return is dated to its input, not up to a second late.
TEST_F(IdleWatcherTest, TheTrackerHearsTheMomentsToTheNanosecond) {
    struct Check {
        std::uint64_t system_idle_ns;
        std::uint64_t idle_after;
        std::optional<std::chrono::nanoseconds> away_before, back_before;  // before the check
    };
    const std::vector<Check> checks = {
        {297'900'000'000ULL, 297, std::nullopt, std::nullopt},
        {302'999'000'000ULL, 302, 302'999'000'000ns, std::nullopt},  // 5.099 s more: 5 whole seconds
        {307'400'000'000ULL, 307, std::nullopt, std::nullopt},
        {2'350'000'123ULL, 0, std::nullopt, 2'350'000'123ns},
        {4'999'999'999ULL, 0, std::nullopt, std::nullopt},  // 4.99 s of growth is activity
        {9'100'000'000ULL, 9, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const Stamp now{to_local(Instant(std::chrono::hours(500000)) + std::chrono::seconds(5 * i)),
                        SteadyInstant(std::chrono::hours(1) + std::chrono::seconds(5 * i))};
        clock_.set(now.wall);
        clock_.set_steady(*now.steady);
        idle_check(t_.app, checks[i].system_idle_ns, clock_, channel_);
        EXPECT_EQ(idle_seconds.load(), checks[i].idle_after) << "check " << i;
        auto message = channel_.try_recv();
        const auto* away = message ? std::get_if<notification::UserAway>(&*message) : nullptr;
        const auto* back = message ? std::get_if<notification::UserBack>(&*message) : nullptr;
        ASSERT_EQ(away != nullptr, checks[i].away_before.has_value()) << "check " << i;
        ASSERT_EQ(back != nullptr, checks[i].back_before.has_value()) << "check " << i;
        const Stamp* told = away ? &away->since : back ? &back->at : nullptr;
        if (!told) continue;
        const auto before = away ? *checks[i].away_before : *checks[i].back_before;
        EXPECT_EQ(now.wall.instant - told->wall.instant, before) << "check " << i;
        EXPECT_EQ(*now.steady - *told->steady, before) << "check " << i;
    }
}

namespace {

// Sleeping moves the test clock on.
class AdvancingSleeper final : public Sleeper {
  public:
    AdvancingSleeper(FakeClock& clock, std::size_t limit) : clock_(clock), limit_(limit) {}
    void sleep_for(std::chrono::milliseconds d) override {
        if (sleeps_++ == limit_) throw Stop{};
        clock_.advance(d);
    }

  private:
    FakeClock& clock_;
    std::size_t limit_;
    std::size_t sleeps_ = 0;
};

// The desktop's idle figure, the time since the last input, read off the test clock: no input from
// `stopped` until `input_from`, then input every 50 ms without end.
class InputFrom final : public platform::IdleTimeSource {
  public:
    InputFrom(FakeClock& clock, Instant stopped, Instant input_from)
        : clock_(clock), stopped_(stopped), input_from_(input_from) {}
    std::optional<std::uint64_t> idle_time_ns() override {
        const Instant now = clock_.now_local().instant;
        const auto idle =
            now < input_from_ ? now - stopped_ : (now - input_from_) % std::chrono::milliseconds(50);
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(idle).count());
    }

  private:
    FakeClock& clock_;
    Instant stopped_, input_from_;
};

}  // namespace

// Input that goes on from the return until the next check: the return is still dated to its first
// input (within a 200 ms reading), not to the last input before that check.
TEST_F(IdleWatcherTest, TheReturnIsDatedToTheFirstInputWhileInputGoesOn) {
    const Instant start = clock_.now_local().instant;
    clock_.set_steady(SteadyInstant(std::chrono::hours(1)));
    const Instant stopped = start - 290s;        // the checks at +5 s and +10 s find 295 s and 300 s
    const Instant input_from = start + 12100ms;  // 2.1 s after the check that found the user away
    InputFrom source(clock_, stopped, input_from);
    AdvancingSleeper sleeper(clock_, 30);
    EXPECT_THROW(idle_watcher(t_.app, source, sleeper, clock_, channel_), Stop);

    auto away = channel_.try_recv();
    auto back = channel_.try_recv();
    ASSERT_TRUE(away && std::holds_alternative<notification::UserAway>(*away));
    ASSERT_TRUE(back && std::holds_alternative<notification::UserBack>(*back));
    EXPECT_EQ(std::get<notification::UserAway>(*away).since.wall.instant, stopped);
    const auto late = std::get<notification::UserBack>(*back).at.wall.instant - input_from;
    EXPECT_GE(late, 0ms);
    EXPECT_LE(late, 200ms);
    EXPECT_FALSE(channel_.try_recv());
}

namespace {

// How a source that can wait for input behaves in the test below.
enum class Telling {
    AtInput,         // it says "input" a moment after the input, as its system tells it
    AlsoWithout,     // it also says "input" once, a second into a period, without any
    Misses,          // it never says "input" (the time-out ends every wait)
};

// The desktop's idle figure as InputFrom (no input from `stopped` until `input_from`, then input
// every 50 ms), in whole milliseconds as X11 and Mutter give it; waiting moves the test clock on.
// Counts the readings and the waits.
class WaitingSource final : public platform::IdleTimeSource {
  public:
    WaitingSource(FakeClock& clock, Instant stopped, Instant input_from, Telling telling, Instant end)
        : clock_(clock), stopped_(stopped), input_from_(input_from), telling_(telling), end_(end) {}
    std::optional<std::uint64_t> idle_time_ns() override {
        const Instant now = clock_.now_local().instant;
        read_at.push_back(now);
        const auto idle =
            now < input_from_ ? now - stopped_ : (now - input_from_) % std::chrono::milliseconds(50);
        return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(idle).count()) *
               1'000'000ULL;
    }
    Wait wait_for_input(std::uint64_t, std::chrono::milliseconds timeout) override {
        const Instant now = clock_.now_local().instant;
        if (now >= end_) throw Stop{};
        if (telling_ == Telling::AlsoWithout && !told_without_) {
            told_without_ = true;
            clock_.advance(1s);
            return Wait::Input;
        }
        if (telling_ != Telling::Misses && input_from_ < now + timeout) {
            // The word of the input comes 30.4 ms after it (the input goes on meanwhile).
            if (now < input_from_ + kLatency) clock_.advance(input_from_ + kLatency - now);
            return Wait::Input;
        }
        clock_.advance(timeout);
        return Wait::TimedOut;
    }
    static constexpr std::chrono::nanoseconds kLatency{30'400'000};
    std::vector<Instant> read_at;

  private:
    FakeClock& clock_;
    Instant stopped_, input_from_;
    Telling telling_;
    Instant end_;
    bool told_without_ = false;
};

class RecordingSleeper final : public Sleeper {
  public:
    RecordingSleeper(FakeClock& clock, Instant end) : clock_(clock), end_(end) {}
    void sleep_for(std::chrono::milliseconds d) override {
        if (clock_.now_local().instant >= end_) throw Stop{};
        slept.push_back(d);
        clock_.advance(d);
    }
    std::vector<std::chrono::milliseconds> slept;

  private:
    FakeClock& clock_;
    Instant end_;
};

}  // namespace

// While away, a source that tells input itself is waited on, not read five times a second: one
// reading per 5 s check, and the return is dated to the first input (to the millisecond the source
// gives) although input goes on. A word of input that the idle time does not show is no return;
// a source that misses the input still has it found at the next check, as before.
TEST_F(IdleWatcherTest, WhileAwayTheSourcesOwnWordOfInputIsWaitedFor) {
    struct Case {
        Telling telling;
        std::chrono::nanoseconds back_late_at_most;  // after the first input
        long reads_while_away;
        long read_steps;  // 200 ms readings while away
    };
    const std::vector<Case> cases = {
        // Away at the check at +10 s; waits of 5 s end at +15 s and +20 s (a reading each), the
        // third at the input (+23.1 s): one reading more.
        {Telling::AtInput, 1ms, 3, 0},
        // At +11 s it says input without any: the figure shows none, and the rest of that period
        // is read every 200 ms (20 readings) before the check at +15 s.
        {Telling::AlsoWithout, 1ms, 3 + 20, 20},
        // The check at +25 s finds the input, with the time since its last instance.
        {Telling::Misses, 1900ms, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.telling));
        idle_seconds.store(0);
        clock_.set(local(2026, 6, 10, 9, 0, 0));
        clock_.set_steady(SteadyInstant(std::chrono::hours(1)));
        const Instant start = clock_.now_local().instant;
        const Instant stopped = start - 290s;        // the checks at +5 s and +10 s find 295 s and 300 s
        const Instant input_from = start + 23100ms;  // 13.1 s after the check that found the user away
        const Instant end = start + 40s;
        WaitingSource source(clock_, stopped, input_from, c.telling, end);
        RecordingSleeper sleeper(clock_, end);
        EXPECT_THROW(idle_watcher(t_.app, source, sleeper, clock_, channel_), Stop);

        auto away = channel_.try_recv();
        auto back = channel_.try_recv();
        ASSERT_TRUE(away && std::holds_alternative<notification::UserAway>(*away));
        ASSERT_TRUE(back && std::holds_alternative<notification::UserBack>(*back));
        EXPECT_FALSE(channel_.try_recv());
        EXPECT_EQ(std::get<notification::UserAway>(*away).since.wall.instant, stopped);
        const auto late = std::get<notification::UserBack>(*back).at.wall.instant - input_from;
        EXPECT_GE(late, 0ns);
        EXPECT_LE(late, c.back_late_at_most);
        // The readings while away: after the check at +10 s that found the user away, up to the
        // one that dates the return (by +25 s in every case; the next comes 5 s later).
        const auto while_away = std::count_if(source.read_at.begin(), source.read_at.end(), [&](Instant at) {
            return at > start + 10s && at <= start + 25s;
        });
        EXPECT_EQ(while_away, c.reads_while_away);
        const auto steps = std::count(sleeper.slept.begin(), sleeper.slept.end(), kReturnWatchStep);
        EXPECT_EQ(steps, c.read_steps);
    }
}
