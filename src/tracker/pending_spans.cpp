#include "tracker/pending_spans.hpp"

#include <cstdio>

#include "state/app_handle.hpp"
#include "state/user_notifier.hpp"
#include "tracker/executor.hpp"

namespace orrely::tracker {
namespace {

void log_line(const std::string& text) {
    const std::string line = text + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string saving_failed_body(const std::string& reason) {
    return "Saving failed: " + reason +
           ". Your activity is kept and saved as soon as saving works again; should Orrely end before "
           "then, it is saved at its next start.";
}

bool is_storage_failure(const storage::DatabaseError& error) {
    switch (error.code()) {
        case SQLITE_FULL:      // the disk or the file system's quota
        case SQLITE_IOERR:     // the disk or the file system
        case SQLITE_BUSY:      // another process holds the file
        case SQLITE_LOCKED:    // another connection of this process holds a table
        case SQLITE_READONLY:  // the file or the file system was made read-only
        case SQLITE_CANTOPEN:  // a journal or log file could not be made
        case SQLITE_NOMEM:
        case SQLITE_PROTOCOL:
            return true;
        default:
            return false;
    }
}

std::size_t PendingSpans::push(ClosedSpan span) {
    std::size_t given_up = 0;
    while (!waiting_.empty() && waiting_.size() >= capacity_) {
        waiting_.pop_front();
        ++given_up;
    }
    waiting_.push_back(Waiting{std::move(span), next_serial_++});
    return given_up;
}

PendingSpans::Outcome PendingSpans::save(storage::Connection& db, std::optional<ClosedSpan> span) {
    Outcome out;
    const bool retry = !span;
    if (span) out.given_up = push(std::move(*span));
    while (!waiting_.empty()) {
        try {
            store_span(db, waiting_.front().span);
            ++out.written;
        } catch (const storage::DatabaseError& e) {
            if (is_storage_failure(e)) {
                const bool held_elsewhere = e.code() == SQLITE_BUSY || e.code() == SQLITE_LOCKED;
                if (!announced_ && (!held_elsewhere || retry)) {
                    out.failing = e.what();
                    announced_ = true;
                }
                return out;
            }
            // A span its rows make unstorable would block every later one: it is given up.
            if (!out.refused) out.refused = e;
        }
        waiting_.pop_front();
    }
    out.recovered = announced_;
    announced_ = false;
    return out;
}

void tell_outcome(const AppHandle& app, const PendingSpans::Outcome& outcome) {
    if (outcome.given_up)
        log_line("Error from Tracker Thread: " + std::to_string(outcome.given_up) + " unsaved span(s) given up: too many wait to be saved");
    if (outcome.failing) {
        log_line("Error from Tracker Thread: " + *outcome.failing + " (the activity is kept in memory until it can be saved)");
        notify_user(app, kSavingFailedTitle, saving_failed_body(*outcome.failing));
    }
    if (outcome.recovered) {
        log_line("Tracker Thread: saving works again; the activity kept in memory has been saved");
        notify_user(app, kSavingResumedTitle, kSavingResumedBody);
    }
    if (outcome.refused) throw *outcome.refused;
}

}  // namespace orrely::tracker
