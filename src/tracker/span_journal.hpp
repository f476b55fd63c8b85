#pragma once
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "common/channel.hpp"
#include "state/app_handle.hpp"
#include "tracker/clock.hpp"
#include "tracker/executor.hpp"
#include "tracker/journal_files.hpp"
#include "tracker/journal_format.hpp"
#include "tracker/notification.hpp"
#include "tracker/pending_spans.hpp"
#include "tracker/span_recovery.hpp"
#include "tracker/waiting_list.hpp"

namespace orrely::tracker {

// The open span's journal. A span is stored only when it closes, so a crash, a SIGKILL or a power
// cut would lose the whole span open then. A small file in the data directory describes it instead,
// and the next start stores the span up to its last confirmed moment (span_recovery.hpp):
// - The open span is confirmed every kJournalInterval, which is all a process crash can lose (the
//   page cache outlives the process); it reaches the disk itself (fsync) at most every
//   kJournalFlushInterval, which is all a power cut can lose, so a window kept in front for hours
//   does not wake the disk every few seconds.
// - Where the user has a runtime directory (memory-backed, per login), the confirmations in between
//   go to a copy there and the file in the data directory is written only at the flushes; where that
//   copy cannot be written, they go to the file without a flush.
// - A span that closes goes to the database or, when the database does not take it at once, to the
//   waiting list (waiting_list.hpp); the journal then follows the window in front from its start at
//   once, so the files always name the closed spans that are not stored and the open one.
// - Nothing is written while no span is open; the files go once nothing is left to store.
// The files are no part of the database and its schema.
inline constexpr const char* kOpenSpanFileName = ".open-span";
inline constexpr std::chrono::seconds kJournalInterval{5};
inline constexpr std::chrono::seconds kJournalFlushInterval{60};

// Whether `state` holds a span that is stored when it closes: a window current, the user not
// away, the system not asleep, the process not ending.
bool has_open_span(const TrackerState& state);

// The file's span; none when there is no file or it cannot be read as one (a damaged file, or
// anything but a regular file, is said on standard error). Links are not followed.
std::optional<JournaledSpan> read_span_journal(const std::filesystem::path& file);
// Replaces the file as a whole (see replace_file): a reader finds the old span or the new one,
// never a part. Throws IoError; JournalInTheWay when something other than a file of ours holds the
// file's name.
void write_span_journal(const std::filesystem::path& file, const JournaledSpan& span, bool flush = true);

// The copy of the journal in the user's runtime directory ($XDG_RUNTIME_DIR, a 0700 folder named
// like `data_dir` in it), one per data directory; none without a usable runtime directory.
std::optional<std::filesystem::path> runtime_journal_path(const std::filesystem::path& data_dir);

// The tracker thread's journal, managed by the application handle (the tracker keeps one only when
// the application manages it): the open span's file and copy, and the waiting list beside them.
// Written by the tracker thread alone; forget() may come from any thread.
class OpenSpanJournal {
  public:
    explicit OpenSpanJournal(std::filesystem::path file,
                             std::optional<std::filesystem::path> runtime_copy = std::nullopt);
    const std::filesystem::path& file() const { return file_; }
    const std::optional<std::filesystem::path>& runtime_copy() const { return runtime_copy_; }
    const std::filesystem::path& waiting_file() const { return waiting_.file(); }
    std::optional<std::filesystem::path> waiting_copy() const { return waiting_.copy(); }

    // After each message, and whenever the tracker has waited until due_in: while a span is open it
    // is confirmed when kJournalInterval has passed since the last confirmation, none was made for
    // it yet or a span came to wait since, and flushed to the disk when kJournalFlushInterval has
    // passed since the last flush; without one, the files are removed. A span opened before the
    // stored activity was replaced is never written. While spans recovered from the files wait to be
    // stored and could not be listed (hold), the files stay as they are. Failures are said on
    // standard error, once until a write succeeds again; a name in the way stops the writes to it,
    // said once.
    void keep(const AppHandle& app, const TrackerState& state, Clock& clock);
    // How long the tracker may wait for a message before keep is due; none while no span is open
    // or the files are held.
    std::optional<std::chrono::nanoseconds> due_in(const TrackerState& state, Clock& clock);
    // The process is ending at `end` and `state`'s open span is about to be stored: it is kept up
    // to `end` and flushed first, so that a store which cannot finish before the process ends
    // leaves it whole for the next start.
    void keep_until(const AppHandle& app, const TrackerState& state, const Stamp& end);
    // The spans the files describe, one per start, oldest first (see merge_left_spans).
    std::vector<JournaledSpan> left_spans();
    // Spans recovered from the files wait in `state.pending` from these starts and the waiting list
    // could not take them: the files are kept as they are until none of them waits.
    void hold(std::vector<Instant> starts);
    // Everything the files described is stored or gone: they go.
    void remove();
    // The open span's file and copy go, the waiting list stays (what they described is listed).
    void remove_open_span();
    // The stored activity was replaced or deleted (after AppState::data_generation was raised): the
    // files' spans belong to what is gone.
    void forget();

    // After each change of the spans that wait for the database: the waiting list follows
    // `pending` (see WaitingList::keep), and a span that came to wait has the open span confirmed
    // at the next keep. `written` says whether spans were written since the last call. Nothing
    // while a start's recovery stores what the files hold. Returns whether every waiting span is
    // listed on file.
    bool keep_waiting(const PendingSpans& pending, bool written);
    // While alive, keep_waiting leaves the list as it is: the recovery reads it and stores its spans
    // one by one, and a list made from the first of them alone would lose the others.
    class Recovery {
      public:
        explicit Recovery(OpenSpanJournal& journal) : journal_(journal) { set(true); }
        ~Recovery() { set(false); }
        Recovery(const Recovery&) = delete;
        Recovery& operator=(const Recovery&) = delete;

      private:
        void set(bool on) {
            std::lock_guard lock(journal_.mutex_);
            journal_.recovering_ = on;
        }
        OpenSpanJournal& journal_;
    };

  private:
    bool holding(const TrackerState& state);
    void remove_files();
    // One write; false (said once per target) when it failed.
    bool write(const std::filesystem::path& target, const JournaledSpan& span, bool flush, bool& said);

    std::mutex mutex_;
    std::filesystem::path file_;
    std::optional<std::filesystem::path> runtime_copy_;
    WaitingList waiting_;
    bool recovering_ = false;
    std::optional<Stamp> confirmed_at_;
    std::optional<Stamp> flushed_at_;
    // The newest span listed as waiting when the open span was last confirmed.
    std::uint64_t listed_serial_ = 0;
    std::vector<Instant> held_;
    bool file_said_ = false;
    bool copy_said_ = false;
};

// The application's journal, in its data directory (with its runtime copy where there is one).
void manage_open_span_journal(AppHandle& app);
// The managed journal's forget(), if there is one.
void forget_open_span(const AppHandle& app);

// One call of the executor that keeps `journal`: while a span is open it waits for a message at
// most until the journal is due (and writes the spans that wait when none comes), then keeps the
// journal, also after a failed message.
void executor_keeping_journal(const AppHandle& app, TrackerState& state,
                              Channel<notification::Notification>& channel, Clock& clock,
                              OpenSpanJournal& journal);

}  // namespace orrely::tracker
