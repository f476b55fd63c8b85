#include "tracker/span_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "common/errors.hpp"
#include "tracker/day_split.hpp"
#include "tracker/span_saving.hpp"

namespace orrely::tracker {
namespace {

constexpr std::string_view kHeader = "orrely open span 1\n";
constexpr std::string_view kWaitingHeader = "orrely waiting spans 1\n";
// More than any window's texts: a longer file is not one of ours.
constexpr std::uintmax_t kMaxFileSize = 4 << 20;
// The waiting list holds at most about twice kMaxWaitingSpans entries (stored ones stay until the
// file is made anew): far less than this, with any window's texts.
constexpr std::uintmax_t kMaxWaitingFileSize = std::uintmax_t{256} << 20;

void log_line(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// Texts are written with their length in front, so that any bytes a title holds (line breaks,
// invalid UTF-8) come back exactly as they were.
void put_text(std::string& out, const char* name, const std::optional<std::string>& text) {
    out += name;
    if (!text) {
        out += " -\n";
        return;
    }
    out += " " + std::to_string(text->size()) + "\n";
    out += *text;
    out += "\n";
}

void put_ids(std::string& out, const char* name, const std::vector<std::int64_t>& ids) {
    out += name;
    for (std::int64_t id : ids) out += " " + std::to_string(id);
    out += "\n";
}

// The fields both files share: the window, its attribution and the last moment it was current.
void encode_fields(std::string& out, const JournaledSpan& span) {
    out += "from " + std::to_string(span.window.date_from.instant.time_since_epoch().count()) + " " +
           std::to_string(span.window.date_from.offset_seconds) + "\n";
    out += "confirmed " + std::to_string(span.confirmed.time_since_epoch().count()) + "\n";
    put_text(out, "title", span.window.title);
    put_text(out, "url", span.window.url);
    put_text(out, "application", span.window.executable_name);
    put_text(out, "identifier", span.window.bundle_identifier);
    put_ids(out, "keywords", span.keywords);
    put_ids(out, "categories", span.categories);
}

std::string encode(const JournaledSpan& span) {
    std::string out(kHeader);
    encode_fields(out, span);
    out += "end\n";
    return out;
}

// One entry of the waiting list: a closed span, with its focus verdict.
void encode_waiting(std::string& out, const JournaledSpan& span) {
    encode_fields(out, span);
    out += span.focused ? "focused 1\n" : "focused 0\n";
    out += "end\n";
}

// A strict reader of encode's form: anything else is no span.
class Reader {
  public:
    explicit Reader(std::string_view text) : rest_(text) {}

    bool literal(std::string_view s) {
        if (rest_.substr(0, s.size()) != s) return false;
        rest_.remove_prefix(s.size());
        return true;
    }
    std::optional<std::string_view> line() {
        const auto end = rest_.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view l = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
        return l;
    }
    static std::optional<std::int64_t> number(std::string_view s) {
        if (s.empty() || s.size() > 20) return std::nullopt;
        std::int64_t value = 0;
        std::size_t i = 0;
        const bool negative = s[0] == '-';
        if (negative) ++i;
        if (i == s.size()) return std::nullopt;
        for (; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            if (value > (INT64_MAX - (s[i] - '0')) / 10) return std::nullopt;
            value = value * 10 + (s[i] - '0');
        }
        return negative ? -value : value;
    }
    // "<name> <n> <n>..." as numbers; `count` fixes how many when given.
    std::optional<std::vector<std::int64_t>> numbers(std::string_view name,
                                                     std::optional<std::size_t> count) {
        auto l = line();
        if (!l || l->substr(0, name.size()) != name) return std::nullopt;
        std::string_view rest = l->substr(name.size());
        std::vector<std::int64_t> out;
        while (!rest.empty()) {
            if (rest[0] != ' ') return std::nullopt;
            rest.remove_prefix(1);
            const auto end = rest.find(' ');
            auto n = number(rest.substr(0, end));
            if (!n) return std::nullopt;
            out.push_back(*n);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        }
        if (count && out.size() != *count) return std::nullopt;
        return out;
    }
    // "<name> -" (absent) or "<name> <length>", then that many bytes and a line break.
    bool text(std::string_view name, std::optional<std::string>& out) {
        auto l = line();
        if (!l || l->substr(0, name.size()) != name || l->size() < name.size() + 2 ||
            (*l)[name.size()] != ' ')
            return false;
        const std::string_view value = l->substr(name.size() + 1);
        if (value == "-") {
            out.reset();
            return true;
        }
        auto length = number(value);
        if (!length || *length < 0 || static_cast<std::uint64_t>(*length) + 1 > rest_.size()) return false;
        out = std::string(rest_.substr(0, static_cast<std::size_t>(*length)));
        rest_.remove_prefix(static_cast<std::size_t>(*length));
        return literal("\n");
    }
    bool at_end() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

std::optional<JournaledSpan> decode_fields(Reader& r) {
    JournaledSpan span;
    auto from = r.numbers("from", 2);
    auto confirmed = r.numbers("confirmed", 1);
    if (!from || !confirmed) return std::nullopt;
    span.window.date_from =
        LocalDateTime{Instant(std::chrono::nanoseconds((*from)[0])), static_cast<int>((*from)[1])};
    span.window.date_to = span.window.date_from;
    span.confirmed = Instant(std::chrono::nanoseconds((*confirmed)[0]));
    if (!r.text("title", span.window.title) || !r.text("url", span.window.url) ||
        !r.text("application", span.window.executable_name) ||
        !r.text("identifier", span.window.bundle_identifier))
        return std::nullopt;
    auto keywords = r.numbers("keywords", std::nullopt);
    auto categories = r.numbers("categories", std::nullopt);
    if (!keywords || !categories) return std::nullopt;
    span.keywords = std::move(*keywords);
    span.categories = std::move(*categories);
    return span;
}

std::optional<JournaledSpan> decode(std::string_view text) {
    Reader r(text);
    if (!r.literal(kHeader)) return std::nullopt;
    auto span = decode_fields(r);
    if (!span || !r.literal("end\n") || !r.at_end()) return std::nullopt;
    return span;
}

// The whole entries of a waiting list, up to the first that is not one; `complete` tells whether
// the text held nothing else.
std::vector<JournaledSpan> decode_waiting(std::string_view text, bool& complete) {
    std::vector<JournaledSpan> spans;
    Reader r(text);
    complete = r.literal(kWaitingHeader);
    while (complete && !r.at_end()) {
        auto span = decode_fields(r);
        auto focused = span ? r.numbers("focused", 1) : std::nullopt;
        if (!span || !focused || (*focused)[0] < 0 || (*focused)[0] > 1 || !r.literal("end\n")) {
            complete = false;
            break;
        }
        span->focused = (*focused)[0] == 1;
        spans.push_back(std::move(*span));
    }
    return spans;
}

std::string errno_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// A file descriptor closed at the end of the scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void write_all(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IoError("cannot write " + path + ": " + errno_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Removes a file (or a link) of that name; never a directory, whatever it holds.
void remove_file(const std::filesystem::path& file) {
    ::unlink(file.c_str());
}

// What holds `name` now: nothing (ENOENT), a regular file, a link, or something else.
enum class NameHolder { nothing, file, link, other };
NameHolder holder_of(const std::filesystem::path& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return errno == ENOENT ? NameHolder::nothing : NameHolder::other;
    if (S_ISREG(st.st_mode)) return NameHolder::file;
    if (S_ISLNK(st.st_mode)) return NameHolder::link;
    return NameHolder::other;
}

// A fresh file of ours at `name`: created exclusively and without following a link. What a crash
// left there (or anyone planted: a link, a file) is unlinked first, never written through.
int create_fresh(const std::filesystem::path& name) {
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST || attempt > 0) return fd;
        const NameHolder holder = holder_of(name);
        if (holder == NameHolder::other) {
            errno = EEXIST;
            return -1;
        }
        remove_file(name);
    }
}

constexpr std::int64_t kMaxOffsetSeconds = 26 * 3600;  // further than any time zone goes

}  // namespace

bool has_open_span(const TrackerState& state) {
    return !state.ended && !state.away && !state.asleep && !state.no_window;
}

namespace {

enum class ReadResult { absent, refused, read };

// The text of a regular file at `file` (never through a link, nor from a pipe or a device someone
// put there), at most `limit` bytes of it; what is not one is said on standard error.
ReadResult read_regular(const std::filesystem::path& file, std::uintmax_t limit, const char* what,
                        std::string& text) {
    Fd in{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0) {
        if (errno == ENOENT) return ReadResult::absent;
        log_line("orrely: " + file.string() + " cannot be read as " + what + " (" + errno_text(errno) +
                 "); ignored");
        return ReadResult::refused;
    }
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        log_line("orrely: " + file.string() + " is not " + what + "; ignored");
        return ReadResult::refused;
    }
    char buffer[8192];
    while (text.size() < limit) {
        const ssize_t n = ::read(in.fd, buffer, std::min<std::uintmax_t>(sizeof buffer, limit - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadResult::refused;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return ReadResult::read;
}

}  // namespace

std::optional<JournaledSpan> read_span_journal(const std::filesystem::path& file) {
    std::string text;
    // One byte more than a span takes: a longer file is not one of ours.
    if (read_regular(file, kMaxFileSize + 1, "a span left open", text) != ReadResult::read)
        return std::nullopt;
    auto span = text.size() > kMaxFileSize ? std::nullopt : decode(text);
    if (!span) log_line("orrely: " + file.string() + " is not a span left open; ignored");
    return span;
}

std::vector<JournaledSpan> read_waiting_spans(const std::filesystem::path& file) {
    std::string text;
    if (read_regular(file, kMaxWaitingFileSize, "a list of spans waiting to be stored", text) !=
        ReadResult::read)
        return {};
    bool complete = false;
    auto spans = decode_waiting(text, complete);
    if (!complete)
        log_line("orrely: " + file.string() + " ends in a damaged entry; the " +
                 std::to_string(spans.size()) + " whole one(s) before it are taken");
    return spans;
}

namespace {

// Replaces `file` as a whole with `data`: a new file beside it (created afresh, never through a link
// or anything else already there), written, flushed to the disk when `flush`, and renamed over it,
// so a reader finds the old text or the new one, never a part.
void replace_file(const std::filesystem::path& file, std::string_view data, bool flush) {
    // A directory (or any other thing) under the file's name would take no rename: nothing is
    // written beside it either.
    if (holder_of(file) == NameHolder::other)
        throw JournalInTheWay(file.string() + " is in the way: something other than a file has its name");
    const std::filesystem::path temporary = file.string() + ".new";
    {
        Fd out{create_fresh(temporary)};
        if (out.fd < 0) {
            if (errno == EEXIST)
                throw JournalInTheWay(temporary.string() + " is in the way: something other than a file has its name");
            throw IoError("cannot create " + temporary.string() + ": " + errno_text(errno));
        }
        try {
            write_all(out.fd, data, temporary.string());
            // Before the rename: after a power cut the name must not point at a file whose data never
            // reached the disk.
            if (flush && ::fsync(out.fd) != 0)
                throw IoError("cannot flush " + temporary.string() + ": " + errno_text(errno));
        } catch (...) {
            remove_file(temporary);
            throw;
        }
    }
    // A link at the file's name is replaced, not followed.
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int err = errno;
        remove_file(temporary);
        throw IoError("cannot rename " + temporary.string() + ": " + errno_text(err));
    }
}

// Adds `data` at the end of the regular file `file` (never through a link), flushed when `flush`.
void append_to_file(const std::filesystem::path& file, std::string_view data, bool flush) {
    Fd out{::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (out.fd < 0) throw IoError("cannot open " + file.string() + ": " + errno_text(errno));
    struct stat st {};
    if (::fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw JournalInTheWay(file.string() + " is in the way: something other than a file has its name");
    write_all(out.fd, data, file.string());
    if (flush && ::fsync(out.fd) != 0)
        throw IoError("cannot flush " + file.string() + ": " + errno_text(errno));
}

}  // namespace

void write_span_journal(const std::filesystem::path& file, const JournaledSpan& span, bool flush) {
    replace_file(file, encode(span), flush);
}

std::optional<std::string> implausible_span(const JournaledSpan& span, Instant now) {
    using namespace std::chrono;
    // 2000-01-01T00:00:00Z: no clock of a machine running this gives an earlier time.
    constexpr Instant kEarliest{seconds{946'684'800}};
    const Instant from = span.window.date_from.instant;
    if (from < kEarliest) return "it began before the year 2000";
    if (from > now) return "it began after now";
    if (span.confirmed > now) return "it was confirmed after now";
    if (span.confirmed < from) return "it was confirmed before it began";
    if (std::abs(static_cast<std::int64_t>(span.window.date_from.offset_seconds)) > kMaxOffsetSeconds)
        return "its time zone offset is no time zone's";
    return std::nullopt;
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
      waiting_file_(file_.parent_path() / kWaitingSpansFileName, true) {
    // Memory-backed: a copy there outlives a crash, not a power cut, and costs the disk nothing.
    if (runtime_copy_) waiting_copy_.emplace(runtime_copy_->string() + "-waiting", false);
}

bool OpenSpanJournal::write(const std::filesystem::path& target, const JournaledSpan& span, bool flush,
                            bool& said) {
    try {
        write_span_journal(target, span, flush);
        said = false;
        return true;
    } catch (const std::exception& e) {
        // Tried again at the next confirmation; said once until a write succeeds.
        if (!std::exchange(said, true))
            log_line(std::string("Error from Tracker Thread: the open span cannot be kept: ") + e.what());
        return false;
    }
}

void OpenSpanJournal::remove_files() {
    remove_file(file_);
    if (runtime_copy_) remove_file(*runtime_copy_);
}

void OpenSpanJournal::remove_waiting() {
    for (WaitingTarget* target : {&waiting_file_, waiting_copy_ ? &*waiting_copy_ : nullptr}) {
        if (!target) continue;
        // Only a file (or a link) goes: never a directory someone put under the name.
        remove_file(target->path);
        target->last_serial = 0;
        target->records = 0;
        target->stale = true;  // the next list is a new file
        target->in_use = false;
        target->said = false;
    }
}

namespace {

JournaledSpan waiting_entry(const ClosedSpan& closed) {
    JournaledSpan span;
    span.window = closed.window;
    span.keywords = closed.keywords;
    span.categories = closed.categories;
    span.confirmed = closed.window.date_to.instant;
    span.focused = closed.focused;
    return span;
}

}  // namespace

bool OpenSpanJournal::keep_waiting_in(WaitingTarget& target, const PendingSpans& pending, bool rewrite) {
    if (!rewrite && !target.stale && target.last_serial == pending.newest_serial()) return true;
    try {
        std::string data;
        std::size_t added = 0;
        if (rewrite || target.stale) {
            data = kWaitingHeader;
            for (const auto& w : pending.waiting()) encode_waiting(data, waiting_entry(w.span));
            target.in_use = true;
            replace_file(target.path, data, target.flush);
            target.records = pending.size();
        } else {
            for (const auto& w : pending.waiting())
                if (w.serial > target.last_serial) {
                    encode_waiting(data, waiting_entry(w.span));
                    ++added;
                }
            append_to_file(target.path, data, target.flush);
            target.records += added;
        }
        target.last_serial = pending.newest_serial();
        target.stale = false;
        target.said = false;
        return true;
    } catch (const std::exception& e) {
        // A write cut short may have left part of an entry: the next write makes the file anew.
        target.stale = true;
        if (!std::exchange(target.said, true))
            log_line(
                std::string("Error from Tracker Thread: the spans waiting to be stored cannot be kept: ") +
                e.what());
        return false;
    }
}

void OpenSpanJournal::keep_waiting(const PendingSpans& pending, bool written) {
    std::lock_guard lock(mutex_);
    if (recovering_) return;
    if (pending.empty()) {
        if (waiting_file_.in_use || (waiting_copy_ && waiting_copy_->in_use)) remove_waiting();
        return;
    }
    // Entries of spans stored since are dropped at once (a span the user deletes later must not come
    // back from here); the file also never grows past twice the list, however many were given up.
    const bool rewrite = written || waiting_file_.records > 2 * pending.size() + 16;
    if (keep_waiting_in(waiting_file_, pending, rewrite)) {
        // The data directory has the whole list again: a copy elsewhere would only be older.
        if (waiting_copy_ && waiting_copy_->in_use) {
            remove_file(waiting_copy_->path);
            waiting_copy_->in_use = false;
            waiting_copy_->stale = true;
        }
        return;
    }
    // The disk that refuses the database's writes refuses this file's too: the list is kept in
    // the runtime directory meanwhile.
    if (waiting_copy_)
        keep_waiting_in(*waiting_copy_, pending, written || waiting_copy_->records > 2 * pending.size() + 16);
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
    if (within(confirmed_at_, now, kJournalInterval)) return;
    const JournaledSpan span = open_span_of(state, confirmed_at(state, now));
    confirmed_at_ = now;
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
    std::vector<JournaledSpan> spans;
    auto take_span = [&](JournaledSpan span) {
        for (JournaledSpan& known : spans) {
            if (known.window.date_from.instant != span.window.date_from.instant) continue;
            if (span.confirmed > known.confirmed) known = std::move(span);
            return;
        }
        spans.push_back(std::move(span));
    };
    auto take = [&](const std::filesystem::path& file) {
        if (auto span = read_span_journal(file)) take_span(std::move(*span));
    };
    // The waiting lists first: where the open span's file describes the same span, its entry has
    // the span's real end, which no confirmation before it passes.
    for (auto& span : read_waiting_spans(waiting_file_.path)) take_span(std::move(span));
    if (waiting_copy_)
        for (auto& span : read_waiting_spans(waiting_copy_->path)) take_span(std::move(span));
    take(file_);
    if (runtime_copy_) take(*runtime_copy_);
    std::sort(spans.begin(), spans.end(), [](const JournaledSpan& a, const JournaledSpan& b) {
        return a.window.date_from.instant < b.window.date_from.instant;
    });
    return spans;
}

void OpenSpanJournal::hold(std::vector<Instant> starts) {
    std::lock_guard lock(mutex_);
    held_ = std::move(starts);
}

void OpenSpanJournal::remove() {
    std::lock_guard lock(mutex_);
    remove_files();
    remove_waiting();
    confirmed_at_.reset();
}

void OpenSpanJournal::forget() {
    std::lock_guard lock(mutex_);
    held_.clear();
    remove_files();
    remove_waiting();
    confirmed_at_.reset();
}

void manage_open_span_journal(AppHandle& app) {
    const std::filesystem::path dir = app.app_local_data_dir();
    app.manage(std::make_shared<OpenSpanJournal>(dir / kOpenSpanFileName, runtime_journal_path(dir)));
}

void forget_open_span(const AppHandle& app) {
    if (auto* journal = app.try_state<OpenSpanJournal>()) journal->forget();
}

bool recover_open_span(const AppHandle& app, TrackerState& state, OpenSpanJournal& journal, Instant now) {
    bool saved_any = false;
    std::vector<Instant> waiting;
    std::optional<OpenSpanJournal::Recovery> recovery(std::in_place, journal);
    for (JournaledSpan& left : journal.left_spans()) {
        if (auto why = implausible_span(left, now)) {
            // Not by its dates: those may lie beyond what the calendar code takes.
            log_line("orrely: the span left open in " + journal.file().string() + " is not stored: " + *why);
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
                             std::move(attribution.categories), left.focused});
        const bool saved = state.pending.size() <= before;
        if (!saved) waiting.push_back(start);
        saved_any = saved_any || saved;
        log_line(saved ? "orrely: a span left by the last run has been stored up to its last confirmed moment"
                       : "orrely: a span left by the last run waits to be stored");
    }
    recovery.reset();
    // Only now: a process killed before this line finds the spans stored at its next start. Spans
    // that wait are listed anew (all of them, before the files they came from may go) and keep the
    // open span's files until they are written.
    if (waiting.empty()) {
        journal.remove();
    } else {
        journal.keep_waiting(state.pending, true);
        journal.hold(std::move(waiting));
    }
    return saved_any;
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
    // The spans that wait are tried every kWaitingRetryInterval, not at every confirmation of the
    // open span.
    std::optional<std::chrono::nanoseconds> retry_in;
    if (state.pending.empty()) {
        state.waiting_tried_at.reset();
    } else {
        const Stamp now = clock.now_stamp();
        if (!state.waiting_tried_at) state.waiting_tried_at = now;
        const auto since = elapsed_between(*state.waiting_tried_at, now);
        retry_in = since.count() < 0 ? std::chrono::nanoseconds{0}
                                     : std::max(std::chrono::nanoseconds{0},
                                                std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                    kWaitingRetryInterval) -
                                                    since);
        wait = std::min(wait, *retry_in);
    }
    if (auto message = channel.recv_for(wait))
        return handle_notification(app, state, std::move(*message), clock);
    if (!state.pending.empty() && retry_in && elapsed_between(*state.waiting_tried_at, clock.now_stamp()) >=
                                                  kWaitingRetryInterval) {
        state.waiting_tried_at = clock.now_stamp();
        save_span(app, state, std::nullopt);
    }
}

}  // namespace orrely::tracker
