#pragma once
#include <chrono>
#include <cstdint>

#include "common/channel.hpp"
#include "platform/idle_time.hpp"
#include "state/app_handle.hpp"
#include "tracker/clock.hpp"
#include "tracker/notification.hpp"

namespace orrely::tracker {

inline constexpr std::chrono::seconds kIdleCheckPeriod{5};
// While the user is away, from a source that cannot tell input as it comes, the idle time is read
// this often, so that the return is heard at once.
inline constexpr std::chrono::milliseconds kReturnWatchStep{200};
// Idle time must grow by at least this much between two checks to count as idleness.
inline constexpr std::uint64_t kIdleGrowthSeconds = 5;

// One check of the system idle time (nanoseconds since the last input): compares its whole seconds
// with idle_seconds, updates it, and emits "idleDetected" (true once the user is away, false after
// activity, nothing in between).
// The tracker hears of the change on `tracker_channel`, so that its own thread alone ends and
// resumes spans: UserAway (since the moment input stopped) at the check that finds the user away
// first, UserBack (at the moment of the input) at the first check after input; both moments are
// the check's time less the idle time to the nanosecond. `clock` is read only then.
// An event that cannot be delivered is fatal to the watcher (a panic).
void idle_check(const AppHandle& app, std::uint64_t system_idle_ns, Clock& clock,
                Channel<notification::Notification>& tracker_channel);

// The watcher's thread body: every 5 seconds one check; it never returns. While the user is away,
// the source's own word of input is waited for in between (or, from a source without one, the idle
// time is read every kReturnWatchStep), and the first reading that shows input is checked at once:
// the return is dated to its first input, not to the last one before the next check (input may go
// on all the while). While the idle time
// cannot be read at all (no idle source on this desktop, or not yet) there is no check and
// idle_seconds keeps its last value; that is said once on standard error each time it begins, and
// a source that answers later is taken up at the next check.
void idle_watcher(const AppHandle& app, platform::IdleTimeSource& source, Sleeper& sleeper, Clock& clock,
                  Channel<notification::Notification>& tracker_channel);

inline constexpr const char* kNoIdleSourceMessage =
    "orrely: no idle time source answers on this desktop; time away is not recognised until one does";

}  // namespace orrely::tracker
