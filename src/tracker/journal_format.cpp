#include "tracker/journal_format.hpp"

#include <climits>
#include <cstdlib>

namespace orrely::tracker {
namespace {

constexpr std::string_view kHeader = "orrely open span 1\n";
constexpr std::int64_t kMaxOffsetSeconds = 26 * 3600;  // further than any time zone goes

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

}  // namespace

std::string encode_open_span(const JournaledSpan& span) {
    std::string out(kHeader);
    encode_fields(out, span);
    out += "end\n";
    return out;
}

// One entry of the waiting list: a closed span, with its focus verdict.
void encode_waiting_entry(std::string& out, const JournaledSpan& span) {
    encode_fields(out, span);
    out += span.focused ? "focused 1\n" : "focused 0\n";
    out += "end\n";
}

namespace {

// A strict reader of the encoded forms: anything else is no span.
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

}  // namespace

std::optional<JournaledSpan> decode_open_span(std::string_view text) {
    Reader r(text);
    if (!r.literal(kHeader)) return std::nullopt;
    auto span = decode_fields(r);
    if (!span || !r.literal("end\n") || !r.at_end()) return std::nullopt;
    return span;
}

std::vector<JournaledSpan> decode_waiting_list(std::string_view text, bool& complete) {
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

}  // namespace orrely::tracker
