#include "commands/services.hpp"
#include "commands/write_commands.hpp"
#include "tracker/generate_matcher.hpp"

namespace orrely::commands::delete_commands {
namespace {

// Runs each statement in turn, each in autocommit mode; the first failure stops the rest and the
// statements before it stay applied.
void run_each(const AppHandle& app, std::initializer_list<const char*> statements,
              std::optional<std::int64_t> p1, std::optional<std::int64_t> p2 = std::nullopt) {
    auto db = app.app_state().db.lock();
    for (const char* sql : statements) {
        auto st = db->prepare(sql);
        if (p1) st.bind(1, *p1);
        if (p2) st.bind(2, *p2);
        st.run();
    }
}

}  // namespace

void delete_category(const AppHandle& app, std::int64_t category_id) {
    if (category_id == 0 || category_id == 1)
        throw Error("Category " + std::to_string(category_id) +
                    " is reserved for the tracker's own totals and cannot be deleted");
    run_each(app, {"DELETE FROM categories WHERE id = ?1;"}, category_id);
    tracker::generate_matcher(app);
}

void delete_category_keyword(const AppHandle& app, std::int64_t category_id, std::int64_t keyword_id) {
    run_each(app, {"DELETE FROM category_keywords WHERE category_id = ?1 AND keyword_id = ?2"}, category_id,
             keyword_id);
    tracker::generate_matcher(app);
}

void delete_all_trigger_keywords_by_keyword_id(const AppHandle& app, std::int64_t keyword_id) {
    run_each(app,
             {"DELETE FROM trigger_keywords WHERE keyword_id = ?1;",
              "DELETE FROM daily_keyword_reports WHERE keyword_id = ?1;"},
             keyword_id);
}

void disable_keyword(const AppHandle& app, std::int64_t keyword_id) {
    run_each(app, {"UPDATE keywords SET is_disabled = TRUE WHERE id = ?1"}, keyword_id);
    tracker::generate_matcher(app);
}

void delete_all_uncategorized_triggers(const AppHandle& app) {
    run_each(app, {"DELETE FROM triggers WHERE id IN (SELECT trigger_id FROM uncategorized_triggers)"},
             std::nullopt);
}

void delete_all_data(const AppHandle& app) {
    auto db = app.app_state().db.lock();
    db->prepare("DELETE FROM triggers").run();
    // The span open now started before the deletion: it is not stored into what remains, and the
    // window in front starts afresh from here (its keywords are unchanged, so it may be told now).
    announce_data_replaced(app, now_local(), mark_data_replaced(app));
    db->prepare("DELETE FROM daily_keyword_reports").run();
    db->prepare("DELETE FROM daily_category_reports").run();
    // The file alone holds the result: a copy made now has none of the deleted activity.
    storage::checkpoint_truncate(*db);
    db.unlock();
    // What "Enable" changed outside Orrely (the browsers' menu entries) goes with its data.
    accessibility_trust_of(app).forget_changes();
}

}  // namespace orrely::commands::delete_commands
