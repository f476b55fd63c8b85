#include <cmath>
#include <limits>

#include "commands/read_rows.hpp"
#include "commands/rows.hpp"
#include "commands/select_commands.hpp"

namespace orrely::commands::select_commands {
namespace {

// The local calendar date of an instant, in the zone's offset at that instant: the key of the
// per-day totals.
std::string local_day(Instant t) {
    return day_key(to_local(t));
}

// A single total: the statement's first row, or null when it yields none.
Json single_total(const AppHandle& app, const char* sql, std::int64_t id, Instant from, Instant to) {
    std::optional<std::int64_t> total;
    {
        auto db = app.app_state().db.lock();
        auto st = db->prepare(sql);
        st.bind(1, id).bind(2, local_day(from)).bind(3, local_day(to));
        if (st.step()) total = st.get_i64(0);
    }
    return total ? Json(*total) : Json(nullptr);
}

// One keyword's seconds over the days ?1 to ?2, or null when it has no row there. Summing per
// keyword through the (keyword, day) index reads only the range's rows, whatever its length, and
// needs no sort; the sums are those of grouping the range's rows by keyword, and a keyword without
// rows is one the inner join with `keywords` would not list.
constexpr const char* kKeywordRangeSum =
    "(SELECT SUM(daily_keyword_reports.seconds) FROM daily_keyword_reports "
    "WHERE daily_keyword_reports.keyword_id = keywords.id "
    "AND daily_keyword_reports.date_created >= ?1 AND daily_keyword_reports.date_created <= ?2)";

}  // namespace

std::int64_t percentage(std::int64_t part, std::int64_t total) {
    double share = static_cast<double>(part) / static_cast<double>(total) * 100.0;
    double up = std::ceil(share);
    if (std::isnan(up)) return 0;
    if (up >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (up < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(up);
}

Json select_keyword_reports(const AppHandle& app, std::int64_t id, Instant from, Instant to) {
    return single_total(app,
                        "SELECT SUM(seconds) FROM daily_keyword_reports WHERE keyword_id = ?1 "
                        "AND date_created >= ?2 AND date_created <= ?3 GROUP BY keyword_id",
                        id, from, to);
}

Json select_category_reports(const AppHandle& app, std::int64_t id, Instant from, Instant to) {
    return single_total(app,
                        "SELECT SUM(seconds) FROM daily_category_reports WHERE category_id = ?1 "
                        "AND date_created >= ?2 AND date_created <= ?3 GROUP BY category_id",
                        id, from, to);
}

Json select_daily_keyword_reports(const AppHandle& app, Instant from, Instant to) {
    std::vector<DailyKeywordReportRow> rows;
    {
        auto db = app.app_state().db.lock();
        auto st = db->prepare(std::string("WITH totals AS MATERIALIZED (SELECT keywords.id, keywords.keyword, "
                                          "keywords.is_productive, ") +
                              kKeywordRangeSum +
                              " AS seconds FROM keywords) "
                              "SELECT id, keyword, is_productive, seconds FROM totals "
                              "WHERE seconds IS NOT NULL ORDER BY seconds DESC");
        st.bind(1, local_day(from)).bind(2, local_day(to));
        rows = read_all(st, read_daily_keyword_report_row);
    }
    return to_json(rows);
}

Json select_daily_category_reports(const AppHandle& app, Instant from, Instant to) {
    std::vector<DailyCategoryRow> rows;
    {
        auto db = app.app_state().db.lock();
        auto st = db->prepare(
            "SELECT daily_category_reports.category_id, categories.name, "
            "SUM(daily_category_reports.seconds) AS seconds "
            "FROM daily_category_reports LEFT JOIN categories ON daily_category_reports.category_id = "
            "categories.id "
            "WHERE category_id != 1 AND date_created >= ?1 AND date_created <= ?2 "
            "GROUP BY category_id ORDER BY seconds DESC");
        st.bind(1, local_day(from)).bind(2, local_day(to));
        rows = read_all(st, read_daily_category_row);
    }
    return to_json(rows);
}

Json select_daily_productivity_reports(const AppHandle& app, Instant from, Instant to) {
    std::int64_t productive = 0, unproductive = 0, neutral = 0, focused = 0;
    {
        const std::string first = local_day(from), last = local_day(to);
        auto db = app.app_state().db.lock();
        // Each keyword's seconds in the range come summed (null when it has none): the same totals
        // per class as adding the range's rows one by one.
        auto keyword_rows = db->prepare(std::string("SELECT ") + kKeywordRangeSum +
                                        ", keywords.is_productive FROM keywords");
        auto category_sum = [&](std::int64_t category) {
            auto st = db->prepare(
                "SELECT COALESCE(SUM(seconds), 0) FROM daily_category_reports "
                "WHERE category_id = ?1 AND date_created >= ?2 AND date_created <= ?3");
            st.bind(1, category).bind(2, first).bind(3, last);
            return st.step() ? st.get_i64(0) : 0;
        };
        neutral = category_sum(0);  // uncategorized time counts as neutral
        focused = category_sum(1);
        keyword_rows.bind(1, first).bind(2, last);
        while (keyword_rows.step()) {
            if (keyword_rows.is_null(0)) continue;
            std::int64_t seconds = keyword_rows.get_i64(0);
            std::optional<bool> is_productive = keyword_rows.get_opt_bool(1);
            if (!is_productive)
                neutral += seconds;
            else if (*is_productive)
                productive += seconds;
            else
                unproductive += seconds;
        }
    }
    const std::int64_t total = productive + unproductive + neutral;  // focus time is not part of it
    Json j = Json::object();
    j["totalSeconds"] = total;
    j["productivePercentage"] = percentage(productive, total);
    j["unproductivePercentage"] = percentage(unproductive, total);
    j["neutralPercentage"] = percentage(neutral, total);
    j["productiveSeconds"] = productive;
    j["unproductiveSeconds"] = unproductive;
    j["focusedSeconds"] = focused;
    j["focusedPercentage"] = percentage(focused, total);
    j["neutralSeconds"] = neutral;
    return j;
}

}  // namespace orrely::commands::select_commands
