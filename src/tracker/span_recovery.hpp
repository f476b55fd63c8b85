#pragma once
#include <vector>

#include "common/time.hpp"
#include "state/app_handle.hpp"
#include "tracker/executor.hpp"
#include "tracker/journal_format.hpp"

namespace orrely::tracker {

class OpenSpanJournal;

// The recovery at a start of what the journal files describe: the span a process left open (the
// open span's file and its runtime copy) and the closed spans that still waited for the database
// (the waiting lists), whether it ended at Quit, a signal, a crash, a SIGKILL or a power cut.

// The spans the files describe, one per start, oldest first. A closed span's entry in a waiting
// list holds its real end, which always wins over a confirmation of the same span in the open
// span's files (a confirmation may have been taken after the switch that closed it); between two
// entries of one kind the later end wins.
std::vector<JournaledSpan> merge_left_spans(std::vector<JournaledSpan> closed, std::vector<JournaledSpan> open);

// Before tracking starts: each span that the files describe is saved up to its confirmed moment (a
// waiting span's end) through the usual save path, in order of their starts, with no focus mark (a
// waiting span with the one it got at its close), and only when no stored span began at that very
// instant already: a span stored before the file caught up with it is never stored twice. Its
// window is matched afresh against the keywords stored now: the files may have been left for
// another database (one restored, copied in or made anew since), where the ids they name mean other
// keywords. A span at dates no clock gives is refused, said on standard error. Spans the database
// does not take now (locked, full) wait with this run's spans: they are listed anew in the waiting
// list and the open span's files go, so the journal follows this run from its first span; only
// where the list cannot be written do the files stay as they are until the spans are stored.
// Returns whether a span was saved. `now` is the wall-clock time of the start.
bool recover_open_span(const AppHandle& app, TrackerState& state, OpenSpanJournal& journal,
                       Instant now = now_local().instant);

}  // namespace orrely::tracker
