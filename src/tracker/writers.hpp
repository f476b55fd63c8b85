#pragma once
#include <cstdint>
#include <vector>

#include "common/time.hpp"
#include "storage/sqlite.hpp"
#include "tracker/window.hpp"

namespace orrely::tracker {

// Reserved categories: time of spans that matched no keyword, and focus time.
inline constexpr std::int64_t kUncategorizedCategoryId = 0;
inline constexpr std::int64_t kFocusCategoryId = 1;

// Day-total upserts shared by the writers and the re-match. ?1 id, ?2 seconds, ?3 "%F" date.
inline constexpr const char* kUpsertKeywordDaySql =
    "INSERT INTO daily_keyword_reports (keyword_id, seconds, date_created) VALUES (?, ?2, ?) "
    "ON CONFLICT(keyword_id, date_created) DO UPDATE SET seconds = seconds + ?2;";
inline constexpr const char* kUpsertCategoryDaySql =
    "INSERT INTO daily_category_reports (category_id, seconds, date_created) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(category_id, date_created) DO UPDATE SET seconds = seconds + ?2;";

// The writers of a closed span. Each runs with `db` held by its caller, prepares its statements
// afresh, opens no transaction, and throws the first database error (rows already written stay).

// Inserts the trigger (times as stored UTC text) and returns its row id.
std::int64_t process_trigger(storage::Connection& db, const Window& window);

// Marks the trigger as focused (a second mark is ignored) and adds its time to the Focus day totals.
void process_focused_triggers(storage::Connection& db, std::int64_t trigger_id,
                              const LocalDateTime& date_from, const LocalDateTime& date_to);

// Marks the trigger as uncategorized and adds its time to the Uncategorized day totals.
void process_uncategorized_report(storage::Connection& db, std::int64_t trigger_id, const Window& window);

// Links the trigger to each keyword and adds its time to each keyword's day totals, in list order.
void process_keyword_reports(storage::Connection& db, std::vector<std::int64_t> keyword_ids,
                             const Window& window, std::int64_t trigger_id);

// Adds the span's time to each category's day totals, in list order.
void process_category_reports(storage::Connection& db, std::vector<std::int64_t> category_ids,
                              const Window& window);

}  // namespace orrely::tracker
