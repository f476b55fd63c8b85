#include "commands/write_commands.hpp"
#include "tracker/generate_matcher.hpp"

namespace orrely::commands::update_commands {
namespace {

// Runs `each` for every row inside one transaction: all rows change or none do.
template <typename Row, typename Bind>
void update_all(const AppHandle& app, const std::vector<Row>& rows, const char* sql, Bind bind) {
    {
        auto db = app.app_state().db.lock();
        storage::Transaction tx(*db, "BEGIN DEFERRED");
        {
            auto st = db->prepare(sql);
            for (const Row& row : rows) {
                st.reset();
                bind(st, row);
                st.run();
            }
        }
        tx.commit();
    }
    tracker::generate_matcher(app);
}

}  // namespace

void update_categories(const AppHandle& app, const std::vector<CategoryRow>& categories) {
    update_all(app, categories, "UPDATE categories SET name = ?2 WHERE id = ?1;",
               [](storage::Statement& st, const CategoryRow& row) { st.bind(1, row.id).bind(2, row.name); });
}

void update_keywords(const AppHandle& app, const std::vector<KeywordRow>& keywords) {
    // Checked before the transaction: a list with a blank text changes nothing.
    for (const KeywordRow& row : keywords)
        if (tracker::is_blank_keyword(row.keyword)) throw Error(kBlankKeywordText);
    update_all(app, keywords,
               "UPDATE keywords SET keyword = ?2, check_in_url = ?3, check_in_title = ?4, "
               "check_in_executable_name = ?5, is_productive = ?6, is_disabled = ?7 WHERE id = ?1",
               [](storage::Statement& st, const KeywordRow& row) {
                   st.bind(1, row.id)
                       .bind(2, row.keyword)
                       .bind(3, row.check_in_url)
                       .bind(4, row.check_in_title)
                       .bind(5, row.check_in_executable_name)
                       .bind(6, row.is_productive)
                       .bind(7, row.is_disabled);
               });
}

}  // namespace orrely::commands::update_commands
