#pragma once
// Spans stored the way the tracker stores a closed span, through its writers, for tests that need a
// database as tracking leaves it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tracker/writers.hpp"
#include "tracker_fixtures.hpp"

namespace orrely::tracker::testing {

struct RecordedSpan {
    std::optional<std::string> title;
    std::optional<std::string> url;
    LocalDateTime from, to;
    std::vector<std::int64_t> keywords;  // none: an uncategorized span
    std::vector<std::int64_t> categories;
    bool focused = false;
};

// Writes the span as the tracker does and returns the trigger id.
inline std::int64_t record_span(storage::Connection& db, const RecordedSpan& s) {
    Window w{s.title, s.url, "App", "org.example.app", s.from, s.to, 0};
    w.seconds = std::chrono::duration_cast<std::chrono::seconds>(s.to.instant - s.from.instant).count();
    const std::int64_t id = process_trigger(db, w);
    if (s.focused) process_focused_triggers(db, id, s.from, s.to);
    if (s.keywords.empty()) {
        process_uncategorized_report(db, id, w);
    } else {
        process_keyword_reports(db, s.keywords, w, id);
        process_category_reports(db, s.categories, w);
    }
    return id;
}

}  // namespace orrely::tracker::testing
