#include <limits>

#include "commands/read_rows.hpp"
#include "commands/rows.hpp"
#include "commands/select_commands.hpp"

namespace orrely::commands::select_commands {
namespace {

constexpr const char* kTriggerColumns =
    "triggers.title, triggers.url, triggers.bundle_identifier, triggers.executable_name, triggers.date_from, "
    "triggers.date_to";

// The keywords matched by one trigger, in the order the database yields them.
storage::Statement prepare_keyword_statement(storage::Connection& db) {
    return db.prepare(
        "SELECT trigger_keywords.keyword_id, keywords.keyword, keywords.check_in_title, keywords.check_in_url, "
        "keywords.check_in_executable_name, keywords.is_productive, keywords.is_disabled "
        "FROM trigger_keywords LEFT JOIN keywords ON trigger_keywords.keyword_id = keywords.id "
        "WHERE trigger_keywords.trigger_id = ?1");
}

std::vector<KeywordRow> keywords_of(storage::Statement& keyword_st, std::int64_t trigger_id) {
    keyword_st.reset();
    keyword_st.bind(1, trigger_id);
    return read_all(keyword_st, read_keyword_row_title_first);
}

// Rows of a page statement whose first seven columns are id and the six trigger columns; with
// `keyword_st`, each trigger gets its keywords.
std::vector<Trigger> read_page(storage::Statement& page, storage::Statement* keyword_st) {
    std::vector<Trigger> out;
    while (page.step()) {
        std::int64_t id = page.get_i64(0);
        std::vector<KeywordRow> keywords;
        if (keyword_st) keywords = keywords_of(*keyword_st, id);
        Trigger t = read_trigger(page);
        t.keywords = std::move(keywords);
        out.push_back(std::move(t));
    }
    return out;
}

std::int64_t count_of(storage::Statement& st) {
    st.step();
    return st.get_i64(0);
}

// ceil(count / limit) for a limit of at least 1 (the bridge refuses smaller ones), without the
// overflow that count + limit - 1 would risk for very large limits.
std::int64_t page_count(std::int64_t count, std::int64_t limit) { return count <= 0 ? 0 : (count - 1) / limit + 1; }

// (page - 1) * limit, saturated: SQLite reads a negative offset as 0, and a huge one as past the end.
std::int64_t offset_of(std::int64_t current_page, std::int64_t limit) {
    std::int64_t page_index = 0, offset = 0;
    if (__builtin_sub_overflow(current_page, 1, &page_index)) return 0;
    if (__builtin_mul_overflow(page_index, limit, &offset))
        return (page_index < 0) != (limit < 0) ? 0 : std::numeric_limits<std::int64_t>::max();
    return offset;
}

Json page_answer(std::int64_t first, const std::vector<Trigger>& list) { return Json::array({first, to_json(list)}); }

}  // namespace

Json select_triggers_with_pagination(const AppHandle& app, Instant from, Instant to, std::int64_t current_page,
                                     std::int64_t limit) {
    std::int64_t pages = 0;
    std::vector<Trigger> list;
    {
        const std::string first = format_stored_utc(from), last = format_stored_utc(to);
        auto db = app.app_state().db.lock();
        auto count_st = db->prepare("SELECT COUNT(*) FROM triggers WHERE date_from >= ?1 AND date_to <= ?2");
        count_st.bind(1, first).bind(2, last);
        pages = page_count(count_of(count_st), limit);
        auto page = db->prepare(std::string("SELECT triggers.id, ") + kTriggerColumns +
                                " FROM triggers WHERE date_from >= ?1 AND date_to <= ?2 "
                                "ORDER BY id DESC LIMIT ?3 OFFSET ?4");
        auto keyword_st = prepare_keyword_statement(*db);
        page.bind(1, first).bind(2, last).bind(3, limit).bind(4, offset_of(current_page, limit));
        list = read_page(page, &keyword_st);
    }
    return page_answer(pages, list);
}

Json select_keyword_triggers_with_pagination(const AppHandle& app, std::int64_t keyword_id, std::int64_t current_page,
                                             std::int64_t limit) {
    std::int64_t pages = 0;
    std::vector<Trigger> list;
    {
        auto db = app.app_state().db.lock();
        auto count_st = db->prepare("SELECT COUNT(*) FROM trigger_keywords WHERE keyword_id = ?1");
        count_st.bind(1, keyword_id);
        pages = page_count(count_of(count_st), limit);
        auto page = db->prepare(std::string("SELECT trigger_keywords.trigger_id, ") + kTriggerColumns +
                                " FROM trigger_keywords INNER JOIN triggers ON triggers.id = trigger_keywords.trigger_id "
                                "WHERE trigger_keywords.keyword_id = ?1 "
                                "ORDER BY triggers.date_to DESC LIMIT ?2 OFFSET ?3");
        auto keyword_st = prepare_keyword_statement(*db);
        page.bind(1, keyword_id).bind(2, limit).bind(3, offset_of(current_page, limit));
        list = read_page(page, &keyword_st);
    }
    return page_answer(pages, list);
}

Json select_category_triggers_with_pagination(const AppHandle& app, std::optional<std::int64_t> category_id,
                                              std::int64_t current_page, std::int64_t limit) {
    std::int64_t pages = 0;
    std::vector<Trigger> list;
    {
        auto db = app.app_state().db.lock();
        auto count_st = db->prepare(
            "SELECT COUNT(DISTINCT trigger_keywords.trigger_id) FROM trigger_keywords "
            "INNER JOIN category_keywords ON category_keywords.keyword_id = trigger_keywords.keyword_id "
            "WHERE category_keywords.category_id = ?1");
        count_st.bind(1, category_id);
        pages = page_count(count_of(count_st), limit);
        auto keyword_st = prepare_keyword_statement(*db);
        auto trigger_st = db->prepare(std::string("SELECT triggers.id, ") + kTriggerColumns +
                                      " FROM triggers WHERE id = ?1");
        auto page = db->prepare(
            "SELECT DISTINCT trigger_keywords.trigger_id FROM trigger_keywords "
            "INNER JOIN triggers ON triggers.id = trigger_keywords.trigger_id "
            "INNER JOIN category_keywords ON category_keywords.keyword_id = trigger_keywords.keyword_id "
            "WHERE category_keywords.category_id = ?1 "
            "ORDER BY trigger_keywords.trigger_id DESC LIMIT ?2 OFFSET ?3");
        page.bind(1, category_id).bind(2, limit).bind(3, offset_of(current_page, limit));
        while (page.step()) {
            std::int64_t id = page.get_i64(0);
            trigger_st.reset();
            trigger_st.bind(1, id);
            Trigger t = read_first(trigger_st, [](const storage::Statement& st) { return read_trigger(st); });
            t.keywords = keywords_of(keyword_st, id);
            list.push_back(std::move(t));
        }
    }
    return page_answer(pages, list);
}

Json select_uncategorized_triggers_with_pagination(const AppHandle& app, Instant from, Instant to,
                                                   std::int64_t current_page, std::int64_t limit) {
    std::int64_t pages = 0;
    std::vector<Trigger> list;
    {
        const std::string first = format_stored_utc(from), last = format_stored_utc(to);
        auto db = app.app_state().db.lock();
        auto count_st = db->prepare(
            "SELECT COUNT(uncategorized_triggers.trigger_id) FROM uncategorized_triggers "
            "INNER JOIN triggers ON triggers.id = uncategorized_triggers.trigger_id "
            "WHERE date_from >= ?1 AND date_to <= ?2");
        count_st.bind(1, first).bind(2, last);
        pages = page_count(count_of(count_st), limit);
        auto page = db->prepare(std::string("SELECT triggers.id, ") + kTriggerColumns +
                                " FROM uncategorized_triggers "
                                "INNER JOIN triggers ON triggers.id = uncategorized_triggers.trigger_id "
                                "WHERE date_from >= ?1 AND date_to <= ?2 "
                                "ORDER BY uncategorized_triggers.trigger_id DESC LIMIT ?3 OFFSET ?4");
        page.bind(1, first).bind(2, last).bind(3, limit).bind(4, offset_of(current_page, limit));
        list = read_page(page, nullptr);
    }
    return page_answer(pages, list);
}

namespace {
constexpr const char* kAllUncategorizedPage =
    "SELECT uncategorized_triggers.trigger_id, triggers.title, triggers.url, triggers.bundle_identifier, "
    "triggers.executable_name, triggers.date_from, triggers.date_to FROM uncategorized_triggers "
    "INNER JOIN triggers ON uncategorized_triggers.trigger_id = triggers.id "
    "ORDER BY uncategorized_triggers.trigger_id DESC ";
}  // namespace

Json select_all_uncategorized_triggers_with_pagination(const AppHandle& app, std::int64_t current_page,
                                                       std::int64_t limit) {
    std::int64_t count = 0;
    std::vector<Trigger> list;
    {
        auto db = app.app_state().db.lock();
        auto count_st = db->prepare("SELECT COUNT(trigger_id) FROM uncategorized_triggers");
        count = count_of(count_st);
        auto page = db->prepare(std::string(kAllUncategorizedPage) + "LIMIT ?1 OFFSET ?2");
        page.bind(1, limit).bind(2, offset_of(current_page, limit));
        list = read_page(page, nullptr);
    }
    return page_answer(count, list);
}

Json select_all_uncategorized_triggers_with_limit(const AppHandle& app, std::int64_t limit) {
    std::vector<Trigger> list;
    {
        auto db = app.app_state().db.lock();
        auto page = db->prepare(std::string(kAllUncategorizedPage) + "LIMIT ?1");
        page.bind(1, limit);
        list = read_page(page, nullptr);
    }
    return to_json(list);
}

}  // namespace orrely::commands::select_commands
