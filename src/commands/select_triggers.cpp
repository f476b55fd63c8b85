#include <limits>
#include <string>
#include <unordered_map>

#include "commands/read_rows.hpp"
#include "commands/rows.hpp"
#include "commands/select_commands.hpp"
#include "commands/span_queries.hpp"

namespace orrely::commands::select_commands {
namespace {

constexpr const char* kTriggerColumns =
    "triggers.title, triggers.url, triggers.bundle_identifier, triggers.executable_name, triggers.date_from, "
    "triggers.date_to";

// Fills every trigger's keywords, each list in the order the database yields that trigger's links
// (by keyword id). One statement serves the whole page.
void load_keywords(storage::Connection& db, std::vector<Trigger>& page) {
    if (page.empty()) return;
    nlohmann::json ids = nlohmann::json::array();
    for (const Trigger& t : page) ids.push_back(t.id);
    auto st = db.prepare(
        "SELECT trigger_keywords.keyword_id, keywords.keyword, keywords.check_in_title, "
        "keywords.check_in_url, "
        "keywords.check_in_executable_name, keywords.is_productive, keywords.is_disabled, "
        "trigger_keywords.trigger_id "
        "FROM trigger_keywords LEFT JOIN keywords ON trigger_keywords.keyword_id = keywords.id "
        "WHERE trigger_keywords.trigger_id IN (SELECT value FROM json_each(?1)) "
        "ORDER BY trigger_keywords.trigger_id, trigger_keywords.keyword_id");
    st.bind(1, ids.dump());
    std::unordered_map<std::int64_t, std::vector<KeywordRow>> found;
    while (st.step()) {
        // The keyword columns come first, in the reader's order, so a failure names their usual index.
        KeywordRow row = read_keyword_row_title_first(st);
        found[st.get_i64(7)].push_back(std::move(row));
    }
    for (Trigger& t : page) {
        auto it = found.find(t.id);
        if (it != found.end()) t.keywords = it->second;
    }
}

// Rows of a page statement: id and the six trigger columns.
std::vector<Trigger> read_page(storage::Statement& page) {
    return read_all(page, [](const storage::Statement& st) { return read_trigger(st); });
}

std::int64_t count_of(storage::Statement& st) {
    st.step();
    return st.get_i64(0);
}

// ceil(count / limit) for a limit of at least 1 (the bridge refuses smaller ones), without the
// overflow that count + limit - 1 would risk for very large limits.
std::int64_t page_count(std::int64_t count, std::int64_t limit) {
    return count <= 0 ? 0 : (count - 1) / limit + 1;
}

// (page - 1) * limit, saturated: SQLite reads a negative offset as 0, and a huge one as past the end.
std::int64_t offset_of(std::int64_t current_page, std::int64_t limit) {
    std::int64_t page_index = 0, offset = 0;
    if (__builtin_sub_overflow(current_page, 1, &page_index)) return 0;
    if (__builtin_mul_overflow(page_index, limit, &offset))
        return (page_index < 0) != (limit < 0) ? 0 : std::numeric_limits<std::int64_t>::max();
    return offset;
}

Json page_answer(std::int64_t first, const std::vector<Trigger>& list) {
    return Json::array({first, to_json(list)});
}

}  // namespace

Json select_triggers_with_pagination(const AppHandle& app, Instant from, Instant to,
                                     std::int64_t current_page, std::int64_t limit) {
    std::int64_t pages = 0;
    std::vector<Trigger> list;
    {
        const std::string first = format_stored_utc(from), last = format_stored_utc(to);
        auto db = app.app_state().db.lock();
        auto count_st = db->prepare("SELECT COUNT(*) FROM triggers WHERE " + span_within_range("triggers"));
        count_st.bind(1, first).bind(2, last);
        pages = page_count(count_of(count_st), limit);
        // The unary + keeps the planner from walking the whole table backwards by id in search of
        // the page (it cannot know how small LIMIT is); the day's rows come from the date index and
        // are sorted.
        auto page = db->prepare(std::string("SELECT triggers.id, ") + kTriggerColumns + " FROM triggers WHERE " +
                                span_within_range("triggers") + " ORDER BY +triggers.id DESC LIMIT ?3 OFFSET ?4");
        page.bind(1, first).bind(2, last).bind(3, limit).bind(4, offset_of(current_page, limit));
        list = read_page(page);
        load_keywords(*db, list);
    }
    return page_answer(pages, list);
}

Json select_keyword_triggers_with_pagination(const AppHandle& app, std::int64_t keyword_id,
                                             std::int64_t current_page, std::int64_t limit) {
    std::int64_t pages = 0;
    std::vector<Trigger> list;
    {
        auto db = app.app_state().db.lock();
        auto count_st = db->prepare("SELECT COUNT(*) FROM trigger_keywords WHERE keyword_id = ?1");
        count_st.bind(1, keyword_id);
        pages = page_count(count_of(count_st), limit);
        auto page = db->prepare(
            std::string("SELECT trigger_keywords.trigger_id, ") + kTriggerColumns +
            " FROM trigger_keywords INNER JOIN triggers ON triggers.id = trigger_keywords.trigger_id "
            "WHERE trigger_keywords.keyword_id = ?1 "
            "ORDER BY triggers.date_to DESC LIMIT ?2 OFFSET ?3");
        page.bind(1, keyword_id).bind(2, limit).bind(3, offset_of(current_page, limit));
        list = read_page(page);
        load_keywords(*db, list);
    }
    return page_answer(pages, list);
}

Json select_category_triggers_with_pagination(const AppHandle& app, std::optional<std::int64_t> category_id,
                                              std::int64_t current_page, std::int64_t limit) {
    std::int64_t pages = 0;
    std::vector<Trigger> list;
    {
        auto db = app.app_state().db.lock();
        auto trigger_st = db->prepare(std::string("SELECT triggers.id, ") + kTriggerColumns +
                                      " FROM triggers WHERE id = ?1");
        // One sorted pass over the category's linked trigger ids gives both the count (the distinct
        // non-null ids, as COUNT(DISTINCT) counts them) and the page: the distinct ids that have a
        // trigger row, highest first, after `offset` of them. Equal ids come together, so repeats
        // are dropped here rather than by a second sort in the database. The trigger statement both
        // reads each row of the page and stands in for the join with triggers (an id without a row
        // is passed over, as the join would drop it), so only the triggers up to the end of the
        // page are read.
        auto ids = db->prepare(
            "SELECT trigger_keywords.trigger_id FROM trigger_keywords "
            "INNER JOIN category_keywords ON category_keywords.keyword_id = trigger_keywords.keyword_id "
            "WHERE category_keywords.category_id = ?1 "
            "ORDER BY trigger_keywords.trigger_id DESC");
        ids.bind(1, category_id);
        const std::int64_t offset = offset_of(current_page, limit);
        std::int64_t count = 0, skipped = 0;
        // The previous id: its storage class and value (text form for a value that is no integer,
        // which no trigger row can match).
        int previous_type = SQLITE_NULL;
        std::int64_t previous_id = 0;
        std::string previous_other;
        while (ids.step()) {
            const int type = ids.column_type(0);
            if (type == SQLITE_NULL) continue;
            if (type == SQLITE_INTEGER) {
                const std::int64_t id = ids.get_i64(0);
                if (previous_type == SQLITE_INTEGER && id == previous_id) continue;
                previous_type = type;
                previous_id = id;
                ++count;
                if (static_cast<std::int64_t>(list.size()) >= limit) continue;
                trigger_st.reset();
                trigger_st.bind(1, id);
                if (!trigger_st.step()) continue;
                if (skipped < offset) {
                    ++skipped;
                    continue;
                }
                list.push_back(read_trigger(trigger_st));
            } else {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(ids.raw(), 0));
                std::string value(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(ids.raw(), 0)));
                if (type == previous_type && value == previous_other) continue;
                previous_type = type;
                previous_other = std::move(value);
                ++count;
            }
        }
        pages = page_count(count, limit);
        load_keywords(*db, list);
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
            "INNER JOIN triggers ON triggers.id = uncategorized_triggers.trigger_id WHERE " +
            span_within_range("triggers"));
        count_st.bind(1, first).bind(2, last);
        pages = page_count(count_of(count_st), limit);
        auto page = db->prepare(std::string("SELECT triggers.id, ") + kTriggerColumns +
                                " FROM uncategorized_triggers "
                                "INNER JOIN triggers ON triggers.id = uncategorized_triggers.trigger_id WHERE " +
                                span_within_range("triggers") +
                                " ORDER BY +uncategorized_triggers.trigger_id DESC LIMIT ?3 OFFSET ?4");
        page.bind(1, first).bind(2, last).bind(3, limit).bind(4, offset_of(current_page, limit));
        list = read_page(page);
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
        // trigger_id is the table's integer key and never null, so COUNT(*) counts the same rows
        // without reading them.
        auto count_st = db->prepare("SELECT COUNT(*) FROM uncategorized_triggers");
        count = count_of(count_st);
        auto page = db->prepare(std::string(kAllUncategorizedPage) + "LIMIT ?1 OFFSET ?2");
        page.bind(1, limit).bind(2, offset_of(current_page, limit));
        list = read_page(page);
    }
    return page_answer(count, list);
}

Json select_all_uncategorized_triggers_with_limit(const AppHandle& app, std::int64_t limit) {
    std::vector<Trigger> list;
    {
        auto db = app.app_state().db.lock();
        auto page = db->prepare(std::string(kAllUncategorizedPage) + "LIMIT ?1");
        page.bind(1, limit);
        list = read_page(page);
    }
    return to_json(list);
}

}  // namespace orrely::commands::select_commands
