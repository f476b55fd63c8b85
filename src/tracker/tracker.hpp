#pragma once
#include <memory>

#include "common/channel.hpp"
#include "platform/idle_time.hpp"
#include "state/app_handle.hpp"
#include "tracker/clock.hpp"
#include "tracker/executor.hpp"
#include "tracker/notification.hpp"

namespace orrely::tracker {

// Calls the executor once and reports a failure as "Error from Tracker Thread: <error>\n" on
// standard error. A failure to write that line is fatal (a panic).
void run_executor_once(const AppHandle& app, TrackerState& state,
                       Channel<notification::Notification>& channel, Clock& clock);

// With an OpenSpanJournal managed, the executor keeps it (executor_keeping_journal).
// The tracker thread's body: nothing current until the first window arrives, the span a crash left
// open stored (with an OpenSpanJournal managed), then the executor forever.
[[noreturn]] void tracker_thread(const AppHandle& app, Channel<notification::Notification>& channel,
                                 Clock& clock);

// Starts two detached threads, each with its own copy of the handle: first the idle watcher over
// `idle_source`, then the tracker thread on notification_channel(). A thread that cannot be
// started is fatal.
void spawn(const AppHandle& app, std::shared_ptr<platform::IdleTimeSource> idle_source,
           std::shared_ptr<Clock> clock = system_clock(),
           std::shared_ptr<Sleeper> sleeper = thread_sleeper());

}  // namespace orrely::tracker
