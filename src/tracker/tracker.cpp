#include "tracker/tracker.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "common/panic.hpp"
#include "tracker/idle_watcher.hpp"
#include "tracker/span_journal.hpp"

namespace orrely::tracker {

namespace {

// An error of one message, or of the recovery at start, is said on standard error; the thread goes on.
void report_tracker_error(const std::exception& e) {
    const std::string line = std::string("Error from Tracker Thread: ") + e.what() + "\n";
    if (std::fputs(line.c_str(), stderr) == EOF || std::fflush(stderr) == EOF)
        panic("failed printing to stderr");
}

}  // namespace

void run_executor_once(const AppHandle& app, TrackerState& state,
                       Channel<notification::Notification>& channel, Clock& clock) {
    try {
        if (auto* journal = app.try_state<OpenSpanJournal>())
            executor_keeping_journal(app, state, channel, clock, *journal);
        else
            executor(app, state, channel, clock);
    } catch (const std::exception& e) {
        report_tracker_error(e);
    }
}

void tracker_thread(const AppHandle& app, Channel<notification::Notification>& channel, Clock& clock) {
    TrackerState state = TrackerState::starting_at(clock.now_stamp());
    state.data_generation = app.app_state().data_generation.load();
    // The span a crash left open is stored before anything of this run.
    if (auto* journal = app.try_state<OpenSpanJournal>()) {
        try {
            recover_open_span(app, state, *journal);
        } catch (const std::exception& e) {
            report_tracker_error(e);
        }
    }
    for (;;) run_executor_once(app, state, channel, clock);
}

void spawn(const AppHandle& app, std::shared_ptr<platform::IdleTimeSource> idle_source,
           std::shared_ptr<Clock> clock, std::shared_ptr<Sleeper> sleeper) {
    spawn_thread([app, idle_source = std::move(idle_source), sleeper = std::move(sleeper), clock] {
        // No source: nothing to watch.
        if (idle_source)
            idle_watcher(app, *idle_source, *sleeper, *clock, notification::notification_channel());
    });
    spawn_thread([app, clock = std::move(clock)] {
        tracker_thread(app, notification::notification_channel(), *clock);
    });
}

}  // namespace orrely::tracker
