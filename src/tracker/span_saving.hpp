#pragma once
#include <optional>

#include "state/app_handle.hpp"
#include "tracker/executor.hpp"
#include "tracker/notification.hpp"
#include "tracker/pending_spans.hpp"

namespace orrely::tracker {

// Locks db and writes the spans waiting in `state.pending`, then `span` (see PendingSpans::save);
// emits "newWindowData" when anything was written. A span opened before the stored activity was
// last replaced (AppState::data_generation moved on) is not written, nor is anything that waits.
// With db released, tells the user when saving stopped or works again; throws the database or
// event error that stopped it.
void save_span(const AppHandle& app, TrackerState& state, std::optional<ClosedSpan> span);

// The stored activity was replaced or deleted: the open span and the waiting ones belonged to it
// and are given up; the window in front is current from the change on (or from its own later
// start), with its attribution matched again against the keywords stored now.
void restart_after_replacement(const AppHandle& app, TrackerState& state,
                               const notification::DataReplaced& replaced);


}  // namespace orrely::tracker
