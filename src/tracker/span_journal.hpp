#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "common/channel.hpp"
#include "state/app_handle.hpp"
#include "tracker/clock.hpp"
#include "tracker/executor.hpp"
#include "tracker/notification.hpp"

namespace orrely::tracker {

// A span is stored only when it closes, so a crash, a SIGKILL or a power cut would lose the whole
// span open then. A small file in the data directory describes it instead, confirmed at most every
// kJournalInterval: at the next start the span is stored up to its last confirmed moment, and at
// most that interval (plus the time to write the file) is lost. The file is no part of the
// database and its schema.
inline constexpr const char* kOpenSpanFileName = ".open-span";
inline constexpr std::chrono::seconds kJournalInterval{5};

// What the file holds: the open span's window (its four texts and date_from), the attribution it
// would be stored with, and the last moment it was confirmed current (date_from plus the span's
// length measured then, as a closing span is measured).
struct JournaledSpan {
    Window window;
    std::vector<std::int64_t> keywords;
    std::vector<std::int64_t> categories;
    Instant confirmed{};
};

// Whether `state` holds a span that is stored when it closes: a window current (the empty one at
// start or wake included), the user not away, the process not ending.
bool has_open_span(const TrackerState& state);

// The file's span; none when there is no file or it cannot be read as one (a damaged file is said
// on standard error).
std::optional<JournaledSpan> read_span_journal(const std::filesystem::path& file);
// Replaces the file as a whole: a temporary file beside it, written, flushed to the disk and renamed
// over it (then the directory flushed), so a reader finds the old span or the new one, never a part.
// Throws IoError.
void write_span_journal(const std::filesystem::path& file, const JournaledSpan& span);

// The tracker thread's journal, managed by the application handle (the tracker keeps one only when
// the application manages it). Written by the tracker thread alone; forget() may come from any thread.
class OpenSpanJournal {
  public:
    explicit OpenSpanJournal(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& file() const { return file_; }

    // After each message, and whenever the tracker has waited until due_in: while a span is open the
    // file is written when kJournalInterval has passed since the last write (or nothing was written
    // yet), with the span as it is now; without one, the file is removed. A span opened before the
    // stored activity was replaced is never written. Failures are said on standard error, once until
    // a write succeeds again.
    void keep(const AppHandle& app, const TrackerState& state, Clock& clock);
    // How long the tracker may wait for a message before keep is due; none while no span is open.
    std::optional<std::chrono::nanoseconds> due_in(const TrackerState& state, Clock& clock);
    // The span it described was stored or is gone: the file goes.
    void remove();
    // The stored activity was replaced or deleted (after AppState::data_generation was raised): the
    // file's span belongs to what is gone.
    void forget();

  private:
    std::mutex mutex_;
    std::filesystem::path file_;
    std::optional<Stamp> written_at_;
    bool failing_ = false;
};

// The application's journal, in its data directory.
void manage_open_span_journal(AppHandle& app);
// The managed journal's forget(), if there is one.
void forget_open_span(const AppHandle& app);

// Before tracking starts: the span that the file describes (left by a process that ended without
// closing it) is saved up to its confirmed moment through the usual save path, with the attribution
// it had (keywords and categories deleted since are left out, as when a span closes), with no focus
// mark, and only when no stored span began at that very instant already: a span stored before the
// file caught up with it is never stored twice. The file is removed after the save. Returns whether
// a span was saved.
bool recover_open_span(const AppHandle& app, TrackerState& state, OpenSpanJournal& journal);

// One call of the executor that keeps `journal`: while a span is open it waits for a message at
// most until the journal is due (and writes the spans that wait when none comes), then keeps the
// journal, also after a failed message.
void executor_keeping_journal(const AppHandle& app, TrackerState& state,
                              Channel<notification::Notification>& channel, Clock& clock,
                              OpenSpanJournal& journal);

}  // namespace orrely::tracker
