#include "tracker/span_recovery.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tracker/day_split.hpp"
#include "tracker/span_journal.hpp"
#include "tracker/span_saving.hpp"

namespace orrely::tracker {

std::vector<JournaledSpan> merge_left_spans(std::vector<JournaledSpan> closed, std::vector<JournaledSpan> open) {
    using ByStart = std::map<Instant, JournaledSpan>;
    const auto take_later = [](ByStart& into, JournaledSpan span) {
        auto [known, fresh] = into.try_emplace(span.window.date_from.instant, std::move(span));
        if (!fresh && span.confirmed > known->second.confirmed) known->second = std::move(span);
    };
    ByStart spans, open_spans;
    for (JournaledSpan& span : closed) take_later(spans, std::move(span));
    for (JournaledSpan& span : open) take_later(open_spans, std::move(span));
    // A start a closed entry has keeps that entry: it holds the moment the span really ended.
    spans.merge(open_spans);
    std::vector<JournaledSpan> merged;
    merged.reserve(spans.size());
    for (auto& [start, span] : spans) merged.push_back(std::move(span));
    return merged;
}

bool recover_open_span(const AppHandle& app, TrackerState& state, OpenSpanJournal& journal, Instant now) {
    bool saved_any = false;
    std::vector<Instant> waiting;
    std::optional<OpenSpanJournal::Recovery> recovery(std::in_place, journal);
    for (JournaledSpan& left : journal.left_spans()) {
        if (auto why = implausible_span(left, now)) {
            // Not by its dates: those may lie beyond what the calendar code takes.
            journal_log("orrely: the span left open in " + journal.file().string() + " is not stored: " + *why);
            continue;
        }
        Window closed = left.window;
        closed.date_to = to_local(left.confirmed);
        closed.seconds = span_seconds(closed.date_from.instant, closed.date_to.instant);
        if (closed.seconds < kMinimumSpanSeconds) continue;
        {
            auto db = app.app_state().db.lock();
            auto same_start = db->prepare("SELECT 1 FROM triggers WHERE date_from = ?1 LIMIT 1;");
            same_start.bind(1, format_stored_utc(closed.date_from.instant));
            if (same_start.step()) continue;
        }
        // Matched as a span closing now would be: the ids the file names may mean other keywords
        // in the database there is now.
        Attribution attribution;
        if (closed.executable_name && !closed.executable_name->empty())
            attribution = match_window(app.app_state(), closed);
        // Saved as it would have been at its close: the open span, which nothing followed, with no
        // focus mark; a span that waited for the database with the mark it got at its close. Kept
        // in memory with the other waiting spans should the database refuse it for now.
        const Instant start = closed.date_from.instant;
        const std::size_t before = state.pending.size();
        save_span(app, state,
                  ClosedSpan{std::move(closed), std::move(attribution.keywords),
                             std::move(attribution.categories), left.focused},
                  DatabaseWait::for_db);
        const bool saved = state.pending.size() <= before;
        if (!saved) waiting.push_back(start);
        saved_any = saved_any || saved;
        journal_log(saved ? "orrely: a span left by the last run has been stored up to its last confirmed moment"
                       : "orrely: a span left by the last run waits to be stored");
    }
    recovery.reset();
    // Only now: a process killed before this line finds the spans stored at its next start. Spans
    // that wait are listed anew (all of them, before the files they came from may go); the open
    // span's files then follow this run. Should the list not take them, the files stay as they are
    // until the spans are written.
    if (waiting.empty()) {
        journal.remove();
    } else if (journal.keep_waiting(state.pending, true)) {
        journal.remove_open_span();
    } else {
        journal.hold(std::move(waiting));
    }
    return saved_any;
}

}  // namespace orrely::tracker
