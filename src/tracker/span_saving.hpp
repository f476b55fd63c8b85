#pragma once
#include <optional>

#include "state/app_handle.hpp"
#include "tracker/executor.hpp"
#include "tracker/notification.hpp"
#include "tracker/pending_spans.hpp"

namespace orrely::tracker {

// How long a save may wait for the database.
enum class DatabaseWait {
    // A switch, or a retry between switches: never. Neither another program's write lock nor db
    // held by a page's command holds up the record of a switch: a span the database does not take
    // at once is listed with the spans that wait (in memory and in the waiting list, flushed)
    // before anything else, and the retries take it from there.
    none,
    // The start's recovery, before this run records anything: waits for db, not for a lock.
    for_db,
    // The end: waits for db and up to kEndBusyTimeoutMs for a lock, the spans being listed first,
    // so an end that comes meanwhile loses nothing.
    bounded,
};
// Within the end's bound (the process ends within 5 s of the request): what an end can still store.
inline constexpr int kEndBusyTimeoutMs = 2500;

// Writes the spans waiting in `state.pending`, then `span` (see PendingSpans::save), with db held
// (taken as `wait` allows; without it `span` waits untried); emits "newWindowData" when anything
// was written. A span opened before the stored activity was last replaced
// (AppState::data_generation moved on) is not written, nor is anything that waits. With db released,
// the waiting list follows the spans that wait, and the user is told when saving stopped or works
// again; throws the database or event error that stopped it.
void save_span(const AppHandle& app, TrackerState& state, std::optional<ClosedSpan> span,
               DatabaseWait wait = DatabaseWait::none);

// The stored activity was replaced or deleted: the open span and the waiting ones belonged to it
// and are given up; the window in front is current from the change on (or from its own later
// start), with its attribution matched again against the keywords stored now.
void restart_after_replacement(const AppHandle& app, TrackerState& state,
                               const notification::DataReplaced& replaced);

}  // namespace orrely::tracker
