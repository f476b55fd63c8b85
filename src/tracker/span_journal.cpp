#include "tracker/span_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "common/errors.hpp"
#include "tracker/day_split.hpp"
#include "tracker/span_saving.hpp"

namespace orrely::tracker {
namespace {

constexpr std::string_view kHeader = "orrely open span 1\n";
// More than any window's texts: a longer file is not one of ours.
constexpr std::uintmax_t kMaxFileSize = 4 << 20;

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

std::string encode(const JournaledSpan& span) {
    std::string out(kHeader);
    out += "from " + std::to_string(span.window.date_from.instant.time_since_epoch().count()) + " " +
           std::to_string(span.window.date_from.offset_seconds) + "\n";
    out += "confirmed " + std::to_string(span.confirmed.time_since_epoch().count()) + "\n";
    put_text(out, "title", span.window.title);
    put_text(out, "url", span.window.url);
    put_text(out, "application", span.window.executable_name);
    put_text(out, "identifier", span.window.bundle_identifier);
    put_ids(out, "keywords", span.keywords);
    put_ids(out, "categories", span.categories);
    out += "end\n";
    return out;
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

std::optional<JournaledSpan> decode(std::string_view text) {
    Reader r(text);
    if (!r.literal(kHeader)) return std::nullopt;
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
    if (!keywords || !categories || !r.literal("end\n") || !r.at_end()) return std::nullopt;
    span.keywords = std::move(*keywords);
    span.categories = std::move(*categories);
    return span;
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

bool remove_file(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::remove(file, ec);
}

}  // namespace

bool has_open_span(const TrackerState& state) {
    return !state.ended && !state.away && !state.asleep && !state.no_window;
}

std::optional<JournaledSpan> read_span_journal(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;  // no file: nothing was open
    if (size > kMaxFileSize) {
        log_line("orrely: " + file.string() + " is not a span left open; ignored");
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) return std::nullopt;
    auto span = decode(text.str());
    if (!span) log_line("orrely: " + file.string() + " is not a span left open; ignored");
    return span;
}

void write_span_journal(const std::filesystem::path& file, const JournaledSpan& span) {
    const std::string data = encode(span);
    const std::filesystem::path temporary = file.string() + ".new";
    {
        Fd out{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
        if (out.fd < 0) throw IoError("cannot create " + temporary.string() + ": " + errno_text(errno));
        write_all(out.fd, data, temporary.string());
        if (::fsync(out.fd) != 0)
            throw IoError("cannot flush " + temporary.string() + ": " + errno_text(errno));
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        throw IoError("cannot rename " + temporary.string() + ": " + errno_text(errno));
    // The rename itself must reach the disk before the span counts as kept.
    Fd dir{::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

void OpenSpanJournal::keep(const AppHandle& app, const TrackerState& state, Clock& clock) {
    std::lock_guard lock(mutex_);
    // A span opened before the stored activity was replaced is not stored, so not kept either.
    const bool current = state.data_generation == app.app_state().data_generation.load();
    if (!current || !has_open_span(state)) {
        // Once the process is ending with spans unsaved, the file may still describe the last of
        // them: it is left for the next start.
        if (!current || !state.ended || state.pending.empty()) remove_file(file_);
        return;
    }
    const Stamp now = clock.now_stamp();
    if (written_at_ && elapsed_between(*written_at_, now) < kJournalInterval &&
        elapsed_between(*written_at_, now).count() >= 0)
        return;
    JournaledSpan span;
    span.window = state.last_window;
    span.keywords = state.last_keywords;
    span.categories = state.last_categories;
    span.confirmed = span.window.date_from.instant +
                     std::max(std::chrono::nanoseconds{0}, elapsed_between(span.window.start(), now));
    try {
        write_span_journal(file_, span);
        written_at_ = now;
        failing_ = false;
    } catch (const std::exception& e) {
        // Tried again at the next message or interval; said once.
        written_at_ = now;
        if (!std::exchange(failing_, true))
            log_line(std::string("Error from Tracker Thread: the open span cannot be kept: ") + e.what());
    }
}

std::optional<std::chrono::nanoseconds> OpenSpanJournal::due_in(const TrackerState& state, Clock& clock) {
    if (!has_open_span(state)) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!written_at_) return std::chrono::nanoseconds{0};
    const auto since = elapsed_between(*written_at_, clock.now_stamp());
    if (since.count() < 0 || since >= kJournalInterval) return std::chrono::nanoseconds{0};
    return std::chrono::duration_cast<std::chrono::nanoseconds>(kJournalInterval) - since;
}

void OpenSpanJournal::remove() {
    std::lock_guard lock(mutex_);
    remove_file(file_);
}

void OpenSpanJournal::forget() {
    remove();
}

void manage_open_span_journal(AppHandle& app) {
    app.manage(std::make_shared<OpenSpanJournal>(app.app_local_data_dir() / kOpenSpanFileName));
}

void forget_open_span(const AppHandle& app) {
    if (auto* journal = app.try_state<OpenSpanJournal>()) journal->forget();
}

bool recover_open_span(const AppHandle& app, TrackerState& state, OpenSpanJournal& journal) {
    std::optional<JournaledSpan> left = read_span_journal(journal.file());
    if (!left) {
        journal.remove();  // a damaged file describes nothing that can be stored
        return false;
    }
    Window closed = left->window;
    closed.date_to = to_local(std::max(left->confirmed, closed.date_from.instant));
    closed.seconds = span_seconds(closed.date_from.instant, closed.date_to.instant);
    bool stored_before = false;
    {
        auto db = app.app_state().db.lock();
        auto same_start = db->prepare("SELECT 1 FROM triggers WHERE date_from = ?1 LIMIT 1;");
        same_start.bind(1, format_stored_utc(closed.date_from.instant));
        stored_before = same_start.step();
    }
    bool saved = false;
    if (!stored_before && closed.seconds >= kMinimumSpanSeconds) {
        // Saved as it would have been at its close, but nothing follows it: no focus mark. Kept in
        // memory with the other waiting spans should the database refuse it for now.
        const std::size_t waiting = state.pending.size();
        save_span(
            app, state,
            ClosedSpan{std::move(closed), std::move(left->keywords), std::move(left->categories), false});
        saved = state.pending.size() <= waiting;
        log_line(saved ? "orrely: the span open when Orrely last ended has been stored up to its last "
                         "confirmed moment"
                       : "orrely: the span open when Orrely last ended waits to be stored");
    }
    // Only now: a process killed before this line finds the span stored at its next start.
    journal.remove();
    return saved;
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
    if (!state.pending.empty()) wait = std::min<std::chrono::nanoseconds>(wait, kWaitingRetryInterval);
    if (auto message = channel.recv_for(wait))
        return handle_notification(app, state, std::move(*message), clock);
    if (!state.pending.empty()) save_span(app, state, std::nullopt);
}

}  // namespace orrely::tracker
