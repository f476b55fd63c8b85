#include "commands/rows.hpp"

#include "common/utf8.hpp"

namespace orrely::commands {
namespace {

Json opt_json(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}
Json opt_json(const std::optional<bool>& v) {
    return v ? Json(*v) : Json(nullptr);
}
Json opt_json(const std::optional<std::int64_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}

[[noreturn]] void conversion_error(int col, const std::string& why) {
    throw storage::DatabaseError("Conversion error from type Text at index: " + std::to_string(col) + ", " +
                                 why);
}

}  // namespace

Json to_json(const CategoryRow& row) {
    Json j = Json::object();
    j["id"] = row.id;
    j["name"] = row.name;
    return j;
}

Json to_json(const KeywordRow& row) {
    Json j = Json::object();
    j["id"] = row.id;
    j["keyword"] = row.keyword;
    j["checkInTitle"] = row.check_in_title;
    j["checkInUrl"] = row.check_in_url;
    j["checkInExecutableName"] = row.check_in_executable_name;
    j["isProductive"] = opt_json(row.is_productive);
    j["isDisabled"] = row.is_disabled;
    return j;
}

Json to_json(const Trigger& row) {
    Json j = Json::object();
    j["id"] = row.id;
    j["title"] = opt_json(row.title);
    j["url"] = opt_json(row.url);
    j["bundleIdentifier"] = opt_json(row.bundle_identifier);
    j["executableName"] = opt_json(row.executable_name);
    j["keywords"] = to_json(row.keywords);
    j["dateFrom"] = date_json(row.date_from);
    j["dateTo"] = date_json(row.date_to);
    return j;
}

Json to_json(const TimelineTrigger& row) {
    Json j = Json::object();
    j["dateFrom"] = date_json(row.date_from);
    j["dateTo"] = date_json(row.date_to);
    j["seconds"] = row.seconds;
    j["isProductive"] = opt_json(row.is_productive);
    j["isFocused"] = row.is_focused;
    return j;
}

Json to_json(const DailyKeywordReportRow& row) {
    Json j = Json::object();
    j["id"] = row.id;
    j["keyword"] = row.keyword;
    j["isProductive"] = opt_json(row.is_productive);
    j["seconds"] = row.seconds;
    return j;
}

Json to_json(const DailyCategoryRow& row) {
    Json j = Json::object();
    j["id"] = opt_json(row.id);
    j["name"] = opt_json(row.name);
    j["seconds"] = row.seconds;
    return j;
}

std::string read_text(const storage::Statement& st, int col) {
    // Titles, addresses and names come from other programs; a stored byte sequence that is not
    // UTF-8 must not make a whole list unreadable, so it is shown with replacement characters.
    return utf8_lossy(st.get_text(col));
}

std::optional<std::string> read_opt_text(const storage::Statement& st, int col) {
    if (st.is_null(col)) return std::nullopt;
    return read_text(st, col);
}

Instant read_instant(const storage::Statement& st, int col) {
    std::string text = read_text(st, col);
    std::string why;
    auto t = parse_stored(text, &why);
    if (!t) conversion_error(col, why);
    return *t;
}

CategoryRow read_category_row(const storage::Statement& st) {
    return {st.get_i64(0), read_text(st, 1)};
}

KeywordRow read_keyword_row_title_first(const storage::Statement& st) {
    KeywordRow row;
    row.id = st.get_i64(0);
    row.keyword = read_text(st, 1);
    row.check_in_title = st.get_bool(2);
    row.check_in_url = st.get_bool(3);
    row.check_in_executable_name = st.get_bool(4);
    row.is_productive = st.get_opt_bool(5);
    row.is_disabled = st.get_bool(6);
    return row;
}

KeywordRow read_keyword_row_url_first(const storage::Statement& st) {
    KeywordRow row;
    row.id = st.get_i64(0);
    row.keyword = read_text(st, 1);
    row.check_in_url = st.get_bool(2);
    row.check_in_title = st.get_bool(3);
    row.check_in_executable_name = st.get_bool(4);
    row.is_productive = st.get_opt_bool(5);
    row.is_disabled = st.get_bool(6);
    return row;
}

DailyKeywordReportRow read_daily_keyword_report_row(const storage::Statement& st) {
    return {st.get_i64(0), read_text(st, 1), st.get_opt_bool(2), st.get_i64(3)};
}

DailyCategoryRow read_daily_category_row(const storage::Statement& st) {
    return {st.get_opt_i64(0), read_opt_text(st, 1), st.get_i64(2)};
}

Trigger read_trigger(const storage::Statement& st, int first) {
    Trigger t;
    t.id = st.get_i64(first);
    t.title = read_opt_text(st, first + 1);
    t.url = read_opt_text(st, first + 2);
    t.bundle_identifier = read_opt_text(st, first + 3);
    t.executable_name = read_opt_text(st, first + 4);
    t.date_from = read_instant(st, first + 5);
    t.date_to = read_instant(st, first + 6);
    return t;
}

}  // namespace orrely::commands
