#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "common/errors.hpp"
#include "state/app_handle.hpp"
#include "tracker/clock.hpp"
#include "tracker/executor.hpp"
#include "tracker/notification.hpp"
#include "tracker/pending_spans.hpp"

namespace orrely::tracker {

// A span is stored only when it closes, so a crash, a SIGKILL or a power cut would lose the whole
// span open then. A small file in the data directory describes it instead: at the next start the
// span is stored up to its last confirmed moment. The open span is confirmed every kJournalInterval,
// which is all a process crash can lose (the page cache outlives the process); it reaches the disk
// itself (fsync) at most every kJournalFlushInterval, which is all a power cut can lose, so a window
// kept in front for hours does not wake the disk every few seconds. Where the user has a runtime
// directory (memory-backed, per login), the confirmations in between go to a copy there and the
// file in the data directory is written only at the flushes. The files are no part of the
// database and its schema.
inline constexpr const char* kOpenSpanFileName = ".open-span";
// Closed spans that wait in memory for the database (locked, full, failing) are listed in a second
// file beside it, so that an end or a crash before they are written leaves them for the next start
// too. It follows the list: written when a span comes to wait or some are written, removed when
// none waits. Where the data directory takes no write (the full disk that made them wait), the list
// goes to the runtime directory instead.
inline constexpr const char* kWaitingSpansFileName = ".waiting-spans";
inline constexpr std::chrono::seconds kJournalInterval{5};
inline constexpr std::chrono::seconds kJournalFlushInterval{60};

// What the file holds: the open span's window (its four texts and date_from), the attribution it
// had when it was written, and the last moment it was confirmed current (date_from plus the span's
// length measured then, as a closing span is measured).
struct JournaledSpan {
    Window window;
    std::vector<std::int64_t> keywords;
    std::vector<std::int64_t> categories;
    Instant confirmed{};
    // A closed span that waited for the database (confirmed is then its end): the focus rule's
    // verdict at its close. The open span has none, nothing having followed it yet.
    bool focused = false;
};

// Whether `state` holds a span that is stored when it closes: a window current, the user not
// away, the system not asleep, the process not ending.
bool has_open_span(const TrackerState& state);

// The file's span; none when there is no file or it cannot be read as one (a damaged file, or
// anything but a regular file, is said on standard error). Links are not followed.
std::optional<JournaledSpan> read_span_journal(const std::filesystem::path& file);
// Replaces the file as a whole: a new file beside it (created afresh, never through a link or
// anything else already there), written, flushed to the disk when `flush`, and renamed over it, so
// a reader finds the old span or the new one, never a part. Throws IoError; JournalInTheWay when
// something other than a file of ours holds the file's name.
void write_span_journal(const std::filesystem::path& file, const JournaledSpan& span, bool flush = true);
struct JournalInTheWay : IoError {
    using IoError::IoError;
};

// The waiting spans a list file holds, oldest first: every whole entry up to the first one that
// cannot be read (a write cut short by a full disk or a crash), which is said on standard error.
// None when there is no file. Links are not followed.
std::vector<JournaledSpan> read_waiting_spans(const std::filesystem::path& file);

// Why `span` cannot be one a clock gave before `now` (it began before the year 2000, it began or
// was confirmed after `now`, it was confirmed before it began, its offset is no time zone's); none
// when it can.
std::optional<std::string> implausible_span(const JournaledSpan& span, Instant now);

// The copy of the journal in the user's runtime directory ($XDG_RUNTIME_DIR, a 0700 folder named
// like `data_dir` in it), one per data directory; none without a usable runtime directory.
std::optional<std::filesystem::path> runtime_journal_path(const std::filesystem::path& data_dir);

// The tracker thread's journal, managed by the application handle (the tracker keeps one only when
// the application manages it). Written by the tracker thread alone; forget() may come from any thread.
class OpenSpanJournal {
  public:
    explicit OpenSpanJournal(std::filesystem::path file,
                             std::optional<std::filesystem::path> runtime_copy = std::nullopt);
    const std::filesystem::path& file() const { return file_; }
    const std::optional<std::filesystem::path>& runtime_copy() const { return runtime_copy_; }

    // After each message, and whenever the tracker has waited until due_in: while a span is open it
    // is confirmed when kJournalInterval has passed since the last confirmation (or none was made
    // for it yet), and flushed to the disk when kJournalFlushInterval has passed since the last
    // flush; without one, the files are removed. A span opened before the stored activity was
    // replaced is never written. While spans recovered from the files wait to be stored (hold),
    // the files stay as they are. Failures are said on standard error, once until a write succeeds
    // again; a name in the way stops the writes to it, said once.
    void keep(const AppHandle& app, const TrackerState& state, Clock& clock);
    // How long the tracker may wait for a message before keep is due; none while no span is open
    // or the files are held.
    std::optional<std::chrono::nanoseconds> due_in(const TrackerState& state, Clock& clock);
    // The process is ending at `end` and `state`'s open span is about to be stored: it is kept up
    // to `end` and flushed first, so that a store which cannot finish before the process ends
    // leaves it whole for the next start.
    void keep_until(const AppHandle& app, const TrackerState& state, const Stamp& end);
    // The spans the files describe (the open span's file and copy, and the lists of spans that
    // waited for the database), one per start (the later end where several describe it), oldest
    // first.
    std::vector<JournaledSpan> left_spans();
    // Spans recovered from the files wait in `state.pending` from these starts: the files are kept
    // as they are until none of them waits.
    void hold(std::vector<Instant> starts);
    // The span it described was stored or is gone: the files go.
    void remove();
    // The stored activity was replaced or deleted (after AppState::data_generation was raised): the
    // files' spans belong to what is gone.
    void forget();

    // After each change of the spans that wait for the database: the list file follows `pending`
    // (a span that came to wait is added, flushed to the disk; once some were written the file is
    // made anew; with none waiting it goes). `written` says whether spans were written since the
    // last call. Nothing while a start's recovery stores what the files hold.
    void keep_waiting(const PendingSpans& pending, bool written);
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
    const std::filesystem::path& waiting_file() const { return waiting_file_.path; }
    std::optional<std::filesystem::path> waiting_copy() const {
        if (waiting_copy_) return waiting_copy_->path;
        return std::nullopt;
    }

  private:
    // One place the list of waiting spans is kept, and what it holds as far as this process knows.
    struct WaitingTarget {
        WaitingTarget(std::filesystem::path where, bool flushed) : path(std::move(where)), flush(flushed) {}
        std::filesystem::path path;
        bool flush = true;
        std::uint64_t last_serial = 0;  // the newest waiting span in the file
        std::size_t records = 0;        // entries in the file, stored ones included
        bool stale = true;              // the file must be made anew before anything is added
        bool in_use = false;            // a file of ours may exist there
        bool said = false;
    };
    bool holding(const TrackerState& state);
    void remove_files();
    void remove_waiting();
    bool keep_waiting_in(WaitingTarget& target, const PendingSpans& pending, bool rewrite);
    // One write; false (said once per target) when it failed.
    bool write(const std::filesystem::path& target, const JournaledSpan& span, bool flush, bool& said);

    std::mutex mutex_;
    std::filesystem::path file_;
    std::optional<std::filesystem::path> runtime_copy_;
    WaitingTarget waiting_file_;
    std::optional<WaitingTarget> waiting_copy_;
    bool recovering_ = false;
    std::optional<Stamp> confirmed_at_;
    std::optional<Stamp> flushed_at_;
    std::vector<Instant> held_;
    bool file_said_ = false;
    bool copy_said_ = false;
};

// The application's journal, in its data directory (with its runtime copy where there is one).
void manage_open_span_journal(AppHandle& app);
// The managed journal's forget(), if there is one.
void forget_open_span(const AppHandle& app);

// Before tracking starts: each span that the files describe (left by a process that ended without
// closing it, or closed and still waiting for the database when it ended) is saved up to its
// confirmed moment (a waiting span's end) through the usual save path, in order of their starts,
// with no focus mark (a waiting span with the one it got at its close),
// and only when no stored span began at that very instant already: a span stored before the file
// caught up with it is never stored twice. Its window is matched afresh against the keywords stored
// now: the files may have been left for another database (one restored, copied in or made anew
// since), where the ids they name mean other keywords. A span at dates no clock gives is refused,
// said on standard error. The files are removed once every span is stored; a span that must wait
// (the database is locked or full) keeps them until it is written. Returns whether a span was
// saved. `now` is the wall-clock time of the start.
bool recover_open_span(const AppHandle& app, TrackerState& state, OpenSpanJournal& journal,
                       Instant now = now_local().instant);

// One call of the executor that keeps `journal`: while a span is open it waits for a message at
// most until the journal is due (and writes the spans that wait when none comes), then keeps the
// journal, also after a failed message.
void executor_keeping_journal(const AppHandle& app, TrackerState& state,
                              Channel<notification::Notification>& channel, Clock& clock,
                              OpenSpanJournal& journal);

}  // namespace orrely::tracker
