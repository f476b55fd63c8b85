#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.hpp"
#include "tracker/window.hpp"

namespace orrely::tracker {

// The text form of the journal files: the open span's file ("orrely open span 1", one span) and the
// list of closed spans that wait for the database ("orrely waiting spans 1", one entry per span,
// appended as they come). Texts carry their length in front, so any bytes a title holds (line
// breaks, invalid UTF-8) come back exactly; the readers are strict, and anything else is no span.
// Both forms are read by every later version: a change of a field makes a new header.

// What the files hold of a span: its window (its four texts and date_from), the attribution it had
// when it was written, and the last moment it was confirmed current (date_from plus the span's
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

// The open span's file: the whole text, or none when `text` is not exactly one.
std::string encode_open_span(const JournaledSpan& span);
std::optional<JournaledSpan> decode_open_span(std::string_view text);

// The waiting list: its first line, then entries.
inline constexpr std::string_view kWaitingHeader = "orrely waiting spans 1\n";
void encode_waiting_entry(std::string& out, const JournaledSpan& span);
// The whole entries of a list, up to the first that is not one; `complete` tells whether the text
// held nothing else (a write cut short by a full disk or a crash leaves a part of an entry).
std::vector<JournaledSpan> decode_waiting_list(std::string_view text, bool& complete);

// Why `span` cannot be one a clock gave before `now` (it began before the year 2000, it began or
// was confirmed after `now`, it was confirmed before it began, its offset is no time zone's); none
// when it can.
std::optional<std::string> implausible_span(const JournaledSpan& span, Instant now);

}  // namespace orrely::tracker
