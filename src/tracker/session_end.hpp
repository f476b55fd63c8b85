#pragma once
#include "state/app_handle.hpp"
#include "tracker/executor.hpp"
#include "tracker/notification.hpp"

namespace orrely::tracker {

// Recording ends at `at` (the session ends, the display is lost): the open span is kept in the
// journal up to `at` and then saved by the usual rules with no focus mark (listed with the spans
// that wait when the database does not take it at once), the spans that wait get a last try within
// the end's bound when `retry_waiting` or the open span had to wait, and nothing after is recorded. Returns whether nothing is left
// unsaved; only then is the journal removed, before the caller answers anyone waiting to end the
// process.
bool end_recording(const AppHandle& app, TrackerState& state, const Stamp& at, bool retry_waiting);

// The session ends (Quit, a logout, a signal): the open span is saved up to `end.at` by the usual
// rules with no focus mark (nothing follows it), the spans that wait get a last try, and nothing
// after is recorded. Once nothing is left unsaved the open-span journal is removed (otherwise it
// stays for the next start). `end.saved` is set in any case, true when nothing is left unsaved.
// Also after the display was lost or an earlier end: then only the waiting spans are tried.
void end_session(const AppHandle& app, TrackerState& state, const notification::SessionEnd& end);

}  // namespace orrely::tracker
