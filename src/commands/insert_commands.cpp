#include "commands/write_commands.hpp"
#include "tracker/generate_matcher.hpp"

namespace orrely::commands::insert_commands {
namespace {

constexpr const char* kLinkStatement =
    "INSERT INTO category_keywords (category_id, keyword_id) VALUES (?1, ?2) "
    "ON CONFLICT (category_id, keyword_id) DO NOTHING";

// The tracker alone writes under the reserved categories 0 (Uncategorized) and 1 (Focus); a keyword
// linked to one would add matched time to them.
void refuse_reserved_category(std::int64_t category_id) {
    if (category_id == 0 || category_id == 1)
        throw Error("Category " + std::to_string(category_id) +
                    " is reserved for the tracker's own totals and cannot be linked to a keyword");
}

}  // namespace

std::int64_t insert_category(const AppHandle& app, const std::string& category_name) {
    auto db = app.app_state().db.lock();
    auto existing = db->prepare("SELECT id FROM categories WHERE name = ?1;");
    existing.bind(1, category_name);
    if (existing.step()) {
        // The page shows "Already exists" for any refusal; the text is the database layer's.
        throw storage::DatabaseError("Execute returned results - did you mean to call query?");
    }
    auto insert = db->prepare("INSERT INTO categories(name) VALUES(?1);");
    insert.bind(1, category_name);
    insert.run();
    return db->last_insert_rowid();
}

std::int64_t insert_category_keyword(const AppHandle& app, std::int64_t category_id,
                                     const std::string& keyword, std::optional<bool> is_productive,
                                     bool submitted, bool check_in_title, bool check_in_url,
                                     bool check_in_executable_name) {
    refuse_reserved_category(category_id);
    if (tracker::is_blank_keyword(keyword)) throw Error(kBlankKeywordText);
    std::int64_t keyword_id = 0;
    {
        auto db = app.app_state().db.lock();
        auto link = db->prepare(kLinkStatement);
        auto find = db->prepare("SELECT id FROM keywords WHERE keyword = ?1;");
        find.bind(1, keyword);
        if (find.step()) {
            // An existing keyword keeps its own settings; only the link is added.
            keyword_id = find.get_i64(0);
        } else {
            auto insert = db->prepare(
                "INSERT INTO keywords (keyword, is_productive, check_in_title, check_in_url, "
                "check_in_executable_name, submitted) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
            insert.bind(1, keyword)
                .bind(2, is_productive)
                .bind(3, check_in_title)
                .bind(4, check_in_url)
                .bind(5, check_in_executable_name)
                .bind(6, submitted);
            insert.run();
            keyword_id = db->last_insert_rowid();
        }
        link.bind(1, category_id).bind(2, keyword_id);
        link.run();
    }
    tracker::generate_matcher(app);
    return keyword_id;
}

void insert_category_keyword_by_id(const AppHandle& app, std::int64_t category_id, std::int64_t keyword_id) {
    refuse_reserved_category(category_id);
    {
        auto db = app.app_state().db.lock();
        auto link = db->prepare(kLinkStatement);
        link.bind(1, category_id).bind(2, keyword_id);
        link.run();
    }
    tracker::generate_matcher(app);
}

}  // namespace orrely::commands::insert_commands
