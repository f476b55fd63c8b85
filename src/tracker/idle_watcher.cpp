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

void idle_watcher(const AppHandle& app, platform::IdleTimeSource& source, Sleeper& sleeper, Clock& clock,
                  Channel<notification::Notification>& tracker_channel) {
    bool unanswered = false;
    for (;;) {
        sleeper.sleep_for(kIdleCheckPeriod);
        const std::optional<std::uint64_t> nanoseconds = source.idle_time_ns();
        if (!nanoseconds) {
            // Ending here would leave the user never seen away for the rest of the run, also once
            // an idle service has started later in the session: keep asking, and say it once.
            if (!std::exchange(unanswered, true)) std::fprintf(stderr, "%s\n", kNoIdleSourceMessage);
            continue;
        }
        unanswered = false;
        idle_check(app, *nanoseconds, clock, tracker_channel);
    }
}

}  // namespace orrely::tracker
