#include "tracker/generate_matcher.hpp"

#include <string>
#include <vector>

namespace orrely::tracker {

bool is_blank_keyword(std::string_view text) {
    return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

Category category_from_row(const storage::Statement& row) {
    return Category{row.get_i64(0), row.get_text(1)};
}

void generate_matcher(const AppHandle& app) {
    AppState& state = app.app_state();
    auto db = state.db.lock();
    auto url_matcher = state.url_matcher.write();
    auto title_matcher = state.title_matcher.write();
    auto executable_matcher = state.executable_matcher.write();
    auto index = state.keyword_index.write();

    index->clear();
    auto keywords = db->prepare(
        "SELECT id, keyword, is_productive, check_in_url, check_in_title, check_in_executable_name "
        "FROM keywords WHERE is_disabled = 0;");
    auto categories = db->prepare(
        "SELECT category_id, categories.name FROM category_keywords "
        "INNER JOIN categories ON categories.id = category_keywords.category_id WHERE keyword_id = ?;");

    std::vector<std::string> url_patterns, title_patterns, executable_patterns;
    while (keywords.step()) {
        const std::int64_t id = keywords.get_i64(0);
        std::string text = ascii_lowercase(keywords.get_text(1));
        if (is_blank_keyword(text)) continue;  // a blank row stored before it was refused matches nothing
        const std::optional<bool> is_productive = keywords.get_opt_bool(2);
        const bool in_url = keywords.get_bool(3);
        const bool in_title = keywords.get_bool(4);
        const bool in_executable = keywords.get_bool(5);

        std::vector<Category> linked;
        categories.reset();
        categories.bind(1, id);
        while (categories.step()) linked.push_back(category_from_row(categories));

        // A later keyword with the same lowercased text replaces the earlier entry.
        (*index)[text] = KeywordEntry{std::move(linked), id, is_productive};
        if (in_url) url_patterns.push_back(text);
        if (in_title) title_patterns.push_back(text);
        if (in_executable) executable_patterns.push_back(std::move(text));
    }

    using matcher::AhoCorasick;
    using matcher::MatchKind;
    *url_matcher = AhoCorasick::build(url_patterns, MatchKind::LeftmostLongest, true);
    *title_matcher = AhoCorasick::build(title_patterns, MatchKind::LeftmostLongest, true);
    *executable_matcher = AhoCorasick::build(executable_patterns, MatchKind::LeftmostLongest, true);
    // Guards release in reverse: index, executable, title, URL matcher, then db.
}

}  // namespace orrely::tracker
