#include "commands/read_rows.hpp"
#include "commands/rows.hpp"
#include "commands/select_commands.hpp"

namespace orrely::commands::select_commands {
namespace {

constexpr const char* kKeywordColumnsUrlFirst =
    "SELECT id, keyword, check_in_url, check_in_title, check_in_executable_name, is_productive, is_disabled "
    "FROM keywords";

}  // namespace

Json select_categories(const AppHandle& app, const std::optional<std::string>& search) {
    std::vector<CategoryRow> rows;
    {
        auto db = app.app_state().db.lock();
        if (!search) {
            auto st = db->prepare("SELECT id, name FROM categories WHERE id > 1");
            rows = read_all(st, read_category_row);
        } else {
            // The search text goes in as a bound LIKE pattern: its own % and _ act as wildcards,
            // but it can never change the statement.
            auto st = db->prepare(
                "SELECT id, name FROM categories WHERE id > 1 AND LOWER(categories.name) LIKE LOWER(?1)");
            st.bind(1, "%" + *search + "%");
            rows = read_all(st, read_category_row);
        }
    }
    return to_json(rows);
}

Json select_category_by_id(const AppHandle& app, std::int64_t id) {
    CategoryRow row;
    {
        auto db = app.app_state().db.lock();
        auto st = db->prepare("SELECT id, name FROM categories WHERE id = ?1");
        st.bind(1, id);
        row = read_first(st, read_category_row);
    }
    return to_json(row);
}

Json select_keywords(const AppHandle& app) {
    std::vector<KeywordRow> rows;
    {
        auto db = app.app_state().db.lock();
        auto st = db->prepare(std::string(kKeywordColumnsUrlFirst) + " ORDER BY keyword ASC");
        rows = read_all(st, read_keyword_row_url_first);
    }
    return to_json(rows);
}

Json select_keyword_by_id(const AppHandle& app, std::int64_t keyword_id) {
    KeywordRow row;
    {
        auto db = app.app_state().db.lock();
        auto st = db->prepare(std::string(kKeywordColumnsUrlFirst) + " WHERE id = ?1");
        st.bind(1, keyword_id);
        row = read_first(st, read_keyword_row_url_first);
    }
    return to_json(row);
}

Json select_category_keywords(const AppHandle& app, std::int64_t category_id) {
    std::vector<KeywordRow> rows;
    {
        auto db = app.app_state().db.lock();
        auto st = db->prepare(
            "SELECT category_keywords.keyword_id, keywords.keyword, keywords.check_in_title, "
            "keywords.check_in_url, "
            "keywords.check_in_executable_name, keywords.is_productive, keywords.is_disabled "
            "FROM category_keywords INNER JOIN keywords ON category_keywords.keyword_id = keywords.id "
            "WHERE category_keywords.category_id = ?1");
        st.bind(1, category_id);
        rows = read_all(st, read_keyword_row_title_first);
    }
    return to_json(rows);
}

Json select_keyword_categories(const AppHandle& app, std::int64_t keyword_id) {
    std::vector<CategoryRow> rows;
    {
        auto db = app.app_state().db.lock();
        auto st = db->prepare(
            "SELECT category_keywords.category_id AS id, categories.name FROM category_keywords "
            "INNER JOIN categories ON categories.id = category_keywords.category_id "
            "WHERE category_keywords.keyword_id = ?1");
        st.bind(1, keyword_id);
        rows = read_all(st, read_category_row);
    }
    return to_json(rows);
}

}  // namespace orrely::commands::select_commands
