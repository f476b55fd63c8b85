#include "tracker/span_journal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

#include "tracker/span_saving.hpp"

namespace orrely::tracker {
namespace {

// More than any window's texts: a longer file is not one of ours.
constexpr std::uintmax_t kMaxFileSize = 4 << 20;

}  // namespace

bool has_open_span(const TrackerState& state) {
    return !state.ended && !state.away && !state.asleep && !state.no_window;
}

std::optional<JournaledSpan> read_span_journal(const std::filesystem::path& file) {
    std::string text;
    // One byte more than a span takes: a longer file is not one of ours.
    if (read_regular(file, kMaxFileSize + 1, "a span left open", text) != ReadResult::read)
        return std::nullopt;
    auto span = text.size() > kMaxFileSize ? std::nullopt : decode_open_span(text);
    if (!span) journal_log("orrely: " + file.string() + " is not a span left open; ignored");
    return span;
}

void write_span_journal(const std::filesystem::path& file, const JournaledSpan& span, bool flush) {
    replace_file(file, encode_open_span(span), flush);
}

std::optional<std::filesystem::path> runtime_journal_path(const std::filesystem::path& data_dir) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return std::nullopt;
    const std::filesystem::path dir = std::filesystem::path(runtime) / data_dir.filename();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // Only a folder of this user's, which no one else can write to.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0077) != 0)
        return std::nullopt;
    // One copy per data directory: tests and users with several keep them apart.
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(data_dir, ec);
    for (unsigned char c : (ec ? data_dir : absolute).lexically_normal().string()) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char name[40];
    std::snprintf(name, sizeof name, "open-span-%016llx", static_cast<unsigned long long>(hash));
    return dir / name;
}

OpenSpanJournal::OpenSpanJournal(std::filesystem::path file,
                                 std::optional<std::filesystem::path> runtime_copy)
    : file_(std::move(file)),
      runtime_copy_(std::move(runtime_copy)),
      waiting_(file_.parent_path() / kWaitingSpansFileName,
               runtime_copy_ ? std::optional<std::filesystem::path>(runtime_copy_->string() + "-waiting")
                             : std::nullopt) {}

bool OpenSpanJournal::write(const std::filesystem::path& target, const JournaledSpan& span, bool flush,
                            bool& said) {
    try {
        write_span_journal(target, span, flush);
        said = false;
        return true;
    } catch (const std::exception& e) {
        // Tried again at the next confirmation; said once until a write succeeds.
        if (!std::exchange(said, true))
            journal_log(std::string("Error from Tracker Thread: the open span cannot be kept: ") + e.what());
        return false;
    }
}

void OpenSpanJournal::remove_files() {
    remove_file(file_);
    if (runtime_copy_) remove_file(*runtime_copy_);
}

bool OpenSpanJournal::keep_waiting(const PendingSpans& pending, bool written) {
    std::lock_guard lock(mutex_);
    if (recovering_) return false;
    return waiting_.keep(pending, written);
}

bool OpenSpanJournal::holding(const TrackerState& state) {
    if (held_.empty()) return false;
    std::erase_if(held_, [&](Instant start) { return !state.pending.waiting_from(start); });
    return !held_.empty();
}

namespace {

JournaledSpan open_span_of(const TrackerState& state, Instant confirmed) {
    JournaledSpan span;
    span.window = state.last_window;
    span.keywords = state.last_keywords;
    span.categories = state.last_categories;
    span.confirmed = std::max(confirmed, span.window.date_from.instant);
    return span;
}

Instant confirmed_at(const TrackerState& state, const Stamp& now) {
    return state.last_window.date_from.instant +
           std::max(std::chrono::nanoseconds{0}, elapsed_between(state.last_window.start(), now));
}

bool within(const std::optional<Stamp>& since, const Stamp& now, std::chrono::nanoseconds interval) {
    if (!since) return false;
    const auto elapsed = elapsed_between(*since, now);
    return elapsed.count() >= 0 && elapsed < interval;
}

}  // namespace

void OpenSpanJournal::keep(const AppHandle& app, const TrackerState& state, Clock& clock) {
    std::lock_guard lock(mutex_);
    if (holding(state)) return;
    // A span opened before the stored activity was replaced is not stored, so not kept either.
    const bool current = state.data_generation == app.app_state().data_generation.load();
    if (!current || !has_open_span(state)) {
        // Once the process is ending with spans unsaved, the file may still describe the last of
        // them: it is left for the next start.
        if (!current || !state.ended || state.pending.empty()) {
            remove_files();
            confirmed_at_.reset();
        }
        return;
    }
    const Stamp now = clock.now_stamp();
    // A span that came to wait is listed with its end; the window after it is confirmed at once, so
    // that the files name it from its start rather than the span before it.
    const bool switched_while_waiting =
        !state.pending.empty() && listed_serial_ != state.pending.newest_serial();
    if (within(confirmed_at_, now, kJournalInterval) && !switched_while_waiting) return;
    const JournaledSpan span = open_span_of(state, confirmed_at(state, now));
    confirmed_at_ = now;
    listed_serial_ = state.pending.newest_serial();
    const bool flush = !within(flushed_at_, now, kJournalFlushInterval);
    if (flush) {
        // The copy would otherwise be older than the file at the next start.
        if (runtime_copy_) write(*runtime_copy_, span, false, copy_said_);
        if (write(file_, span, true, file_said_)) flushed_at_ = now;
    } else if (runtime_copy_) {
        // A copy that cannot be written (a full runtime directory, a name in the way) would leave
        // the file a minute behind: the confirmation goes to the file instead, without a flush.
        if (!write(*runtime_copy_, span, false, copy_said_)) write(file_, span, false, file_said_);
    } else {
        // Without a runtime directory the page cache keeps the confirmation, which a process
        // crash does not lose; the next flush takes it to the disk.
        write(file_, span, false, file_said_);
    }
}

void OpenSpanJournal::keep_until(const AppHandle& app, const TrackerState& state, const Stamp& end) {
    std::lock_guard lock(mutex_);
    if (holding(state) || !has_open_span(state) ||
        state.data_generation != app.app_state().data_generation.load())
        return;
    // Flushed: a logout ends the runtime directory with the session.
    if (write(file_, open_span_of(state, confirmed_at(state, end)), true, file_said_)) {
        if (runtime_copy_) remove_file(*runtime_copy_);
        flushed_at_ = confirmed_at_ = end;
    }
}

std::optional<std::chrono::nanoseconds> OpenSpanJournal::due_in(const TrackerState& state, Clock& clock) {
    if (!has_open_span(state)) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Nothing to write while the files are held: the retry of the waiting spans sets the pace.
    if (holding(state)) return std::nullopt;
    if (!confirmed_at_) return std::chrono::nanoseconds{0};
    const auto since = elapsed_between(*confirmed_at_, clock.now_stamp());
    if (since.count() < 0 || since >= kJournalInterval) return std::chrono::nanoseconds{0};
    return std::chrono::duration_cast<std::chrono::nanoseconds>(kJournalInterval) - since;
}

std::vector<JournaledSpan> OpenSpanJournal::left_spans() {
    std::vector<JournaledSpan> open;
    for (const auto& file : {std::optional(file_), runtime_copy_})
        if (file)
            if (auto span = read_span_journal(*file)) open.push_back(std::move(*span));
    return merge_left_spans(waiting_.read(), std::move(open));
}

void OpenSpanJournal::hold(std::vector<Instant> starts) {
    std::lock_guard lock(mutex_);
    held_ = std::move(starts);
}

void OpenSpanJournal::remove() {
    std::lock_guard lock(mutex_);
    remove_files();
    waiting_.remove();
    confirmed_at_.reset();
}

void OpenSpanJournal::remove_open_span() {
    std::lock_guard lock(mutex_);
    held_.clear();
    remove_files();
    confirmed_at_.reset();
}

void OpenSpanJournal::forget() {
    std::lock_guard lock(mutex_);
    held_.clear();
    remove_files();
    waiting_.remove();
    confirmed_at_.reset();
}

void manage_open_span_journal(AppHandle& app) {
    const std::filesystem::path dir = app.app_local_data_dir();
    app.manage(std::make_shared<OpenSpanJournal>(dir / kOpenSpanFileName, runtime_journal_path(dir)));
}

void forget_open_span(const AppHandle& app) {
    if (auto* journal = app.try_state<OpenSpanJournal>()) journal->forget();
}

void executor_keeping_journal(const AppHandle& app, TrackerState& state,
                              Channel<notification::Notification>& channel, Clock& clock,
                              OpenSpanJournal& journal) {
    struct Keep {
        const AppHandle& app;
        TrackerState& state;
        Clock& clock;
        OpenSpanJournal& journal;
        ~Keep() {
            try {
                journal.keep(app, state, clock);
            } catch (...) {
                // keep reports its own failures; a clock or state failure must not end the thread
            }
        }
    } keep{app, state, clock, journal};
    const std::optional<std::chrono::nanoseconds> due = journal.due_in(state, clock);
    if (!due) return executor(app, state, channel, clock);
    std::chrono::nanoseconds wait = *due;
    // The spans that wait are tried at their retry interval, not at every confirmation of the open
    // span.
    std::optional<std::chrono::nanoseconds> retry_in;
    const auto retry_interval =
        std::chrono::duration_cast<std::chrono::nanoseconds>(state.pending.retry_interval());
    if (state.pending.empty()) {
        state.waiting_tried_at.reset();
    } else {
        const Stamp now = clock.now_stamp();
        if (!state.waiting_tried_at) state.waiting_tried_at = now;
        const auto since = elapsed_between(*state.waiting_tried_at, now);
        retry_in = since.count() < 0 ? std::chrono::nanoseconds{0}
                                     : std::max(std::chrono::nanoseconds{0}, retry_interval - since);
        wait = std::min(wait, *retry_in);
    }
    if (auto message = channel.recv_for(wait))
        return handle_notification(app, state, std::move(*message), clock);
    if (!state.pending.empty() && retry_in &&
        elapsed_between(*state.waiting_tried_at, clock.now_stamp()) >= retry_interval) {
        state.waiting_tried_at = clock.now_stamp();
        save_span(app, state, std::nullopt);
    }
}

}  // namespace orrely::tracker
