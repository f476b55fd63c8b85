#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "storage/sqlite.hpp"
#include "tracker/window.hpp"

namespace orrely {
class AppHandle;
}

namespace orrely::tracker {

// A closed span with what it is stored with: the attribution its window got on arrival and the
// focus rule's verdict.
struct ClosedSpan {
    Window window;
    std::vector<std::int64_t> keywords;
    std::vector<std::int64_t> categories;
    bool focused = false;
};

// How many spans wait in memory at most while nothing can be written: more than a day of spans
// one second long. Past it the oldest is given up.
inline constexpr std::size_t kMaxWaitingSpans = 100'000;
// While spans wait, the tracker tries to write them this often even when no window changes. The
// first try after a span came to wait comes sooner: most waits are short (a page's query holding
// db, another program's brief write), and the user is told of a failure only once a try has failed
// again.
inline constexpr std::chrono::seconds kWaitingRetryInterval{10};
inline constexpr std::chrono::seconds kFirstRetryInterval{1};

// Texts of the desktop notifications: saving stopped (the body names the reason), and works again.
inline constexpr const char* kSavingFailedTitle = "Orrely cannot save your activity";
inline constexpr const char* kSavingResumedTitle = "Orrely saves your activity again";
inline constexpr const char* kSavingResumedBody = "The activity kept in memory meanwhile has been saved.";
std::string saving_failed_body(const std::string& reason);

// Whether a failed write may succeed later as it is: the disk, the file or a lock failed, not the
// rows themselves (a constraint, say, which would fail again every time).
bool is_storage_failure(const storage::DatabaseError& error);

// Spans whose write failed for the storage (or that could not be tried yet), oldest first, and
// whether the user has been told that saving fails (an episode, ended by the next write that
// succeeds).
class PendingSpans {
  public:
    // What one call to save changed, for the caller to tell once it has released db.
    struct Outcome {
        std::size_t written = 0;               // spans stored by this call
        std::optional<std::string> failing;    // an episode began: the reason
        bool recovered = false;                // an episode ended
        std::optional<storage::DatabaseError> refused;  // a span given up for its rows (not kept)
        std::size_t given_up = 0;              // spans dropped because too many waited
    };

    // With db held by the caller: writes the waiting spans and then `span`, in order, each in its
    // own transaction. A storage failure stops there: that span and every later one wait for the
    // next call. A span refused for its rows is given up (as when nothing waited) and the rest go on.
    // A failure begins an episode the user is told of at once, except a lock held by someone else
    // (busy, locked): that one is told only when a retry (no `span`) meets it again, so a brief
    // write of another program costs a retry, not two notifications.
    PendingSpans() = default;
    explicit PendingSpans(std::size_t capacity) : capacity_(capacity) {}

    Outcome save(storage::Connection& db, std::optional<ClosedSpan> span);
    // `span` waits without a try (db is busy in this process): it is written, in order, by a later
    // save. Returns how many of the oldest were given up to make room.
    std::size_t defer(ClosedSpan span) { return push(std::move(span)); }

    bool empty() const { return waiting_.empty(); }
    std::size_t size() const { return waiting_.size(); }
    // Whether a span that began at `start` waits.
    bool waiting_from(Instant start) const {
        for (const Waiting& w : waiting_)
            if (w.span.window.date_from.instant == start) return true;
        return false;
    }
    // Gives up every waiting span (they belong to data that was replaced); the episode goes on
    // until a write succeeds.
    void discard() { waiting_.clear(); }
    // Whether the user has been told that saving fails (and not yet that it works again).
    bool announced() const { return announced_; }
    // How long after the last try the spans that wait are tried again.
    std::chrono::seconds retry_interval() const {
        return announced_ ? kWaitingRetryInterval : kFirstRetryInterval;
    }

    // Each span that came to wait has a number of its own, rising in the order they came, so that
    // a copy of the list elsewhere can tell which of them it has already.
    struct Waiting {
        ClosedSpan span;
        std::uint64_t serial = 0;
    };
    const std::deque<Waiting>& waiting() const { return waiting_; }
    // The number of the newest span that came to wait (0 before any).
    std::uint64_t newest_serial() const { return next_serial_ - 1; }

  private:
    std::size_t push(ClosedSpan span);
    std::size_t capacity_ = kMaxWaitingSpans;
    std::deque<Waiting> waiting_;
    std::uint64_t next_serial_ = 1;
    bool announced_ = false;
};

// After save, with db released: the desktop notification and the line on standard error of an
// episode that began or ended. Throws the refusal of a span (as a failed write always did).
void tell_outcome(const AppHandle& app, const PendingSpans::Outcome& outcome);

}  // namespace orrely::tracker
