#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "commands/json.hpp"
#include "common/time.hpp"
#include "state/app_handle.hpp"

// The read-only commands. Each locks db for its whole database work, builds its rows, and returns
// the answer's JSON after releasing the lock. Database failures throw storage::DatabaseError.
namespace orrely::commands::select_commands {

// ---- Categories and keywords ----
Json select_categories(const AppHandle& app, const std::optional<std::string>& search);
Json select_category_by_id(const AppHandle& app, std::int64_t id);
Json select_keywords(const AppHandle& app);
Json select_keyword_by_id(const AppHandle& app, std::int64_t keyword_id);
Json select_category_keywords(const AppHandle& app, std::int64_t category_id);
Json select_keyword_categories(const AppHandle& app, std::int64_t keyword_id);

// ---- Totals over local calendar days (both end days included) ----
Json select_keyword_reports(const AppHandle& app, std::int64_t id, Instant from, Instant to);
Json select_category_reports(const AppHandle& app, std::int64_t id, Instant from, Instant to);
Json select_daily_keyword_reports(const AppHandle& app, Instant from, Instant to);
Json select_daily_category_reports(const AppHandle& app, Instant from, Instant to);
Json select_daily_productivity_reports(const AppHandle& app, Instant from, Instant to);

// ---- Recorded spans ----
// [total seconds, longest block seconds, blocks].
Json select_timeline_triggers(const AppHandle& app, Instant from, Instant to);
Json select_triggers_with_pagination(const AppHandle& app, Instant from, Instant to,
                                     std::int64_t current_page, std::int64_t limit);
Json select_uncategorized_triggers_with_pagination(const AppHandle& app, Instant from, Instant to,
                                                   std::int64_t current_page, std::int64_t limit);
Json select_keyword_triggers_with_pagination(const AppHandle& app, std::int64_t keyword_id,
                                             std::int64_t current_page, std::int64_t limit);
Json select_category_triggers_with_pagination(const AppHandle& app, std::optional<std::int64_t> category_id,
                                              std::int64_t current_page, std::int64_t limit);
Json select_all_uncategorized_triggers_with_pagination(const AppHandle& app, std::int64_t current_page,
                                                       std::int64_t limit);
Json select_all_uncategorized_triggers_with_limit(const AppHandle& app, std::int64_t limit);

// The productivity share of the answer: ceil(part / total * 100) in 64-bit floating point, 0 for
// 0 / 0, saturated at the 64-bit limits (so a part over a zero total gives the largest integer).
std::int64_t percentage(std::int64_t part, std::int64_t total);

}  // namespace orrely::commands::select_commands
