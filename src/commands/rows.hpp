#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/json.hpp"
#include "common/time.hpp"
#include "storage/sqlite.hpp"

namespace orrely::commands {

// The records that cross the bridge. Their JSON keys, key order and null rules are the page's
// contract: every key is always written, a missing value as null.

struct CategoryRow {
    std::int64_t id = 0;
    std::string name;
    friend bool operator==(const CategoryRow&, const CategoryRow&) = default;
};

struct KeywordRow {
    std::int64_t id = 0;
    std::string keyword;
    bool check_in_title = false;
    bool check_in_url = false;
    bool check_in_executable_name = false;
    std::optional<bool> is_productive;
    bool is_disabled = false;
    friend bool operator==(const KeywordRow&, const KeywordRow&) = default;
};

struct Trigger {
    std::int64_t id = 0;
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> bundle_identifier;
    std::optional<std::string> executable_name;
    std::vector<KeywordRow> keywords;
    Instant date_from{};
    Instant date_to{};
};

struct TimelineTrigger {
    Instant date_from{};
    Instant date_to{};
    std::int64_t seconds = 0;
    std::optional<bool> is_productive;
    bool is_focused = false;
};

struct DailyKeywordReportRow {
    std::int64_t id = 0;
    std::string keyword;
    std::optional<bool> is_productive;
    std::int64_t seconds = 0;
};

struct DailyCategoryRow {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::int64_t seconds = 0;
};

Json to_json(const CategoryRow& row);
Json to_json(const KeywordRow& row);
Json to_json(const Trigger& row);
Json to_json(const TimelineTrigger& row);
Json to_json(const DailyKeywordReportRow& row);
Json to_json(const DailyCategoryRow& row);

template <typename Row>
Json to_json(const std::vector<Row>& rows) {
    Json out = Json::array();
    for (const Row& row : rows) out.push_back(to_json(row));
    return out;
}

// Date-times cross the bridge as RFC 3339 UTC text with "Z" and 3, 6 or 9 fraction digits only
// when the instant has a fraction.
inline Json date_json(Instant t) {
    return Json(format_rfc3339_utc(t));
}

// ---- Column readers: the database layer's strict conversion rules ----

// TEXT, with every invalid UTF-8 sequence replaced by U+FFFD.
std::string read_text(const storage::Statement& st, int col);
std::optional<std::string> read_opt_text(const storage::Statement& st, int col);
// TEXT in the stored date-time form (an offset is applied, none means UTC).
Instant read_instant(const storage::Statement& st, int col);

// ---- Row readers, by the column order of the statements they serve ----

// 0 id, 1 name.
CategoryRow read_category_row(const storage::Statement& st);
// 0 id, 1 keyword, 2 check_in_title, 3 check_in_url, 4 check_in_executable_name, 5 is_productive,
// 6 is_disabled.
KeywordRow read_keyword_row_title_first(const storage::Statement& st);
// As above with 2 check_in_url and 3 check_in_title.
KeywordRow read_keyword_row_url_first(const storage::Statement& st);
// 0 keyword id, 1 keyword, 2 is_productive, 3 seconds.
DailyKeywordReportRow read_daily_keyword_report_row(const storage::Statement& st);
// 0 category id, 1 name, 2 seconds.
DailyCategoryRow read_daily_category_row(const storage::Statement& st);
// `first` id, then title, url, bundle_identifier, executable_name, date_from, date_to; keywords
// are left empty.
Trigger read_trigger(const storage::Statement& st, int first = 0);

}  // namespace orrely::commands
