#include "tracker/idle_watcher.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "common/panic.hpp"
#include "tracker/idle_seconds.hpp"

namespace orrely::tracker {
namespace {

void emit_or_panic(const AppHandle& app, bool away) {
    try {
        app.emit("idleDetected", away);
    } catch (const std::exception& e) {
        panic(std::string("called `Result::unwrap()` on an `Err` value: ") + e.what());
    }
}

}  // namespace

void idle_check(const AppHandle& app, std::uint64_t system_idle_ns, Clock& clock,
                Channel<notification::Notification>& tracker_channel) {
    // Growth and the away threshold count whole seconds; the moments told to the tracker keep the
    // source's fraction, so that a return is dated to its input, not up to a second late.
    const std::uint64_t current = system_idle_ns / 1'000'000'000ULL;
    const std::chrono::nanoseconds idle_for{static_cast<std::int64_t>(system_idle_ns)};
    const std::uint64_t previous = idle_seconds.load();
    const std::uint64_t growth = current > previous ? current - previous : 0;
    if (growth >= kIdleGrowthSeconds) {
        const std::uint64_t now_idle = idle_seconds.fetch_add(growth) + growth;
        if (now_idle >= kAwaySeconds) {
            if (previous < kAwaySeconds)
                tracker_channel.send(notification::UserAway{stamp_before(clock.now_stamp(), idle_for)});
            emit_or_panic(app, true);
        }
    } else {
        if (previous >= kAwaySeconds)
            tracker_channel.send(notification::UserBack{stamp_before(clock.now_stamp(), idle_for)});
        emit_or_panic(app, false);
        idle_seconds.store(0);
    }
}

namespace {

// While the user is away, from a source that cannot tell input as it comes: `period` slept in
// steps, the idle time read after each. An idle time below the one before means input came: that
// reading is returned at once, so the return is dated to the first input (within a step), however
// long the input goes on before the next check would have come; the figure is the time since the
// last input, which a check 5 s later would date up to 5 s late. Without input, the last reading
// at the end of the period.
std::optional<std::uint64_t> read_until_return(platform::IdleTimeSource& source, Sleeper& sleeper,
                                               std::uint64_t last_ns, std::chrono::milliseconds period) {
    std::optional<std::uint64_t> reading;
    for (auto slept = std::chrono::milliseconds{0}; slept < period; slept += kReturnWatchStep) {
        sleeper.sleep_for(kReturnWatchStep);
        reading = source.idle_time_ns();
        if (!reading) continue;
        if (*reading < last_ns) return reading;
        last_ns = *reading;
    }
    return reading;
}

std::chrono::nanoseconds monotonic_now(Clock& clock) {
    if (auto steady = clock.now_steady()) return steady->time_since_epoch();
    return clock.now_local().instant.time_since_epoch();
}

// While the user is away: the check period spent waiting for the source's own word of input, the
// idle time read once that comes (the time since that input, so the return is dated to it) or at
// the end of the period. A source that cannot tell input is read every kReturnWatchStep instead.
std::optional<std::uint64_t> watch_for_return(platform::IdleTimeSource& source, Sleeper& sleeper, Clock& clock,
                                              std::uint64_t last_ns) {
    using Wait = platform::IdleTimeSource::Wait;
    const auto began = monotonic_now(clock);
    const auto waited = source.wait_for_input(last_ns, kIdleCheckPeriod);
    if (waited == Wait::CannotWait) return read_until_return(source, sleeper, last_ns, kIdleCheckPeriod);
    auto reading = source.idle_time_ns();
    if (waited == Wait::TimedOut || !reading || *reading < last_ns) return reading;
    // Told of input that the idle time does not show: checked now, the time since the last check
    // would count as activity. The rest of the period is read as from a source that cannot wait,
    // which also keeps a source that keeps saying so from spinning.
    const auto rest = kIdleCheckPeriod - std::chrono::duration_cast<std::chrono::milliseconds>(
                                             monotonic_now(clock) - began);
    if (rest <= std::chrono::milliseconds{0}) return reading;
    return read_until_return(source, sleeper, *reading, rest);
}

}  // namespace

void idle_watcher(const AppHandle& app, platform::IdleTimeSource& source, Sleeper& sleeper, Clock& clock,
                  Channel<notification::Notification>& tracker_channel) {
    bool unanswered = false;
    std::uint64_t last_ns = 0;
    for (;;) {
        std::optional<std::uint64_t> nanoseconds;
        if (idle_seconds.load() >= kAwaySeconds) {
            nanoseconds = watch_for_return(source, sleeper, clock, last_ns);
        } else {
            sleeper.sleep_for(kIdleCheckPeriod);
            nanoseconds = source.idle_time_ns();
        }
        if (!nanoseconds) {
            // Ending here would leave the user never seen away for the rest of the run, also once
            // an idle service has started later in the session: keep asking, and say it once.
            if (!std::exchange(unanswered, true)) std::fprintf(stderr, "%s\n", kNoIdleSourceMessage);
            continue;
        }
        unanswered = false;
        last_ns = *nanoseconds;
        idle_check(app, *nanoseconds, clock, tracker_channel);
    }
}

}  // namespace orrely::tracker
