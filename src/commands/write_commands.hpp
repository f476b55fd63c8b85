#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/rows.hpp"
#include "state/app_handle.hpp"

// The commands that change categories, keywords, their links and the recorded activity. Each runs
// its statements under db; those that change what the matchers know release db and then rebuild
// them with tracker::generate_matcher. Failures throw the database or rebuild error.
namespace orrely::commands {

// The refusal of an empty or blank keyword text by insert_category_keyword and update_keywords.
inline constexpr const char* kBlankKeywordText = "A keyword cannot be empty or only blanks";

namespace insert_commands {
std::int64_t insert_category(const AppHandle& app, const std::string& category_name);
// The two linking commands refuse the reserved categories 0 and 1, and insert_category_keyword a
// blank keyword text, before anything is written.
std::int64_t insert_category_keyword(const AppHandle& app, std::int64_t category_id,
                                     const std::string& keyword, std::optional<bool> is_productive,
                                     bool submitted, bool check_in_title, bool check_in_url,
                                     bool check_in_executable_name);
void insert_category_keyword_by_id(const AppHandle& app, std::int64_t category_id, std::int64_t keyword_id);
}  // namespace insert_commands

namespace update_commands {
void update_categories(const AppHandle& app, const std::vector<CategoryRow>& categories);
// Refuses a list that holds a blank keyword text, before anything is written.
void update_keywords(const AppHandle& app, const std::vector<KeywordRow>& keywords);
}  // namespace update_commands

namespace delete_commands {
// Refuses the reserved categories 0 (Uncategorized) and 1 (Focus): the tracker writes under them.
void delete_category(const AppHandle& app, std::int64_t category_id);
void delete_category_keyword(const AppHandle& app, std::int64_t category_id, std::int64_t keyword_id);
void delete_all_trigger_keywords_by_keyword_id(const AppHandle& app, std::int64_t keyword_id);
void disable_keyword(const AppHandle& app, std::int64_t keyword_id);
void delete_all_uncategorized_triggers(const AppHandle& app);
void delete_all_data(const AppHandle& app);
}  // namespace delete_commands

}  // namespace orrely::commands
