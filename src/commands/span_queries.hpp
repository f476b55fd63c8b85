#pragma once
#include <string>

namespace orrely::commands {

// The condition "date_from >= ?1 AND date_to <= ?2" on the triggers table `t` (a span lying wholly
// inside the range), phrased so that an index on date_from bounds the search on both sides.
// An ordinary span (date_from <= date_to) inside the range starts no later than the range's end, so
// the first branch may add date_from <= ?2. The other spans inside the range start after its end and
// so end before they start; the second branch finds them through the partial index over exactly
// those spans. The two branches exclude each other and together select the same rows as the plain
// condition: dates are never null, and SQLite's comparisons order all values totally.
inline std::string span_within_range(const std::string& t) {
    const std::string from = t + ".date_from", to = t + ".date_to";
    return "((" + from + " >= ?1 AND " + from + " <= ?2 AND " + to + " <= ?2) OR (" + from + " > " + to +
           " AND " + from + " > ?2 AND " + to + " <= ?2 AND " + from + " >= ?1))";
}

// The day timeline's rows for the spans wholly inside [?1, ?2]: date_from, date_to, the focus mark
// (1 or 0) and the linked keyword's is_productive, one row per keyword link (one with a null
// keyword for a span without links), by trigger id and then keyword id.
//
// The rows and their order are those of the plain chain of left joins from triggers through
// focused_triggers, trigger_keywords and keywords. The day's spans are picked once through the date
// index; each one's links are a keyed lookup, and so is its focus mark (the unary + keeps the
// untyped focus column's index usable).
inline std::string timeline_rows_statement() {
    return "WITH day AS MATERIALIZED ("
           "  SELECT triggers.id, triggers.date_from, triggers.date_to FROM triggers WHERE " +
           span_within_range("triggers") +
           ") "
           "SELECT day.date_from, day.date_to, "
           "EXISTS (SELECT 1 FROM focused_triggers WHERE focused_triggers.trigger_id = +day.id), "
           "keywords.is_productive "
           "FROM day "
           "LEFT JOIN trigger_keywords ON trigger_keywords.trigger_id = day.id "
           "LEFT JOIN keywords ON keywords.id = trigger_keywords.keyword_id "
           "ORDER BY day.id, trigger_keywords.keyword_id";
}

}  // namespace orrely::commands
