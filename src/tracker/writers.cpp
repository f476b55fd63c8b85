#include "tracker/writers.hpp"

#include "tracker/day_split.hpp"

namespace orrely::tracker {
namespace {

void add_to_category_days(storage::Connection& db, std::int64_t category_id,
                          const std::vector<DayPart>& parts) {
    auto upsert = db.prepare(kUpsertCategoryDaySql);
    for (const DayPart& part : parts) {
        upsert.reset();
        upsert.bind(1, category_id).bind(2, part.seconds).bind(3, day_key(part.date));
        upsert.run();
    }
}

}  // namespace

std::int64_t process_trigger(storage::Connection& db, const Window& window) {
    auto insert = db.prepare(
        "INSERT INTO triggers (title, url, bundle_identifier, executable_name, date_from, date_to) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
    insert.bind(1, window.title)
        .bind(2, window.url)
        .bind(3, window.bundle_identifier)
        .bind(4, window.executable_name)
        .bind(5, format_stored_utc(window.date_from.instant))
        .bind(6, format_stored_utc(window.date_to.instant));
    insert.run();
    return db.last_insert_rowid();
}

void process_focused_triggers(storage::Connection& db, std::int64_t trigger_id,
                              const LocalDateTime& date_from, const LocalDateTime& date_to) {
    auto mark = db.prepare("INSERT OR IGNORE INTO focused_triggers(trigger_id) VALUES(?1);");
    mark.bind(1, trigger_id);
    mark.run();
    add_to_category_days(db, kFocusCategoryId,
                         split_span_by_day(date_from, date_to, span_seconds(date_from.instant, date_to.instant)));
}

void process_uncategorized_report(storage::Connection& db, std::int64_t trigger_id, const Window& window) {
    auto mark = db.prepare("INSERT INTO uncategorized_triggers(trigger_id) VALUES(?1);");
    mark.bind(1, trigger_id);
    mark.run();
    add_to_category_days(db, kUncategorizedCategoryId,
                         split_span_by_day(window.date_from, window.date_to, window.seconds));
}

void process_keyword_reports(storage::Connection& db, std::vector<std::int64_t> keyword_ids,
                             const Window& window, std::int64_t trigger_id) {
    if (keyword_ids.empty()) return;
    const auto parts = split_span_by_day(window.date_from, window.date_to, window.seconds);
    auto link = db.prepare("INSERT INTO trigger_keywords(trigger_id, keyword_id) VALUES(?, ?);");
    auto upsert = db.prepare(kUpsertKeywordDaySql);
    for (std::int64_t keyword_id : keyword_ids) {
        link.reset();
        link.bind(1, trigger_id).bind(2, keyword_id);
        link.run();
        for (const DayPart& part : parts) {
            upsert.reset();
            upsert.bind(1, keyword_id).bind(2, part.seconds).bind(3, day_key(part.date));
            upsert.run();
        }
    }
}

void process_category_reports(storage::Connection& db, std::vector<std::int64_t> category_ids,
                              const Window& window) {
    if (category_ids.empty()) return;
    const auto parts = split_span_by_day(window.date_from, window.date_to, window.seconds);
    auto upsert = db.prepare(kUpsertCategoryDaySql);
    for (std::int64_t category_id : category_ids) {
        for (const DayPart& part : parts) {
            upsert.reset();
            upsert.bind(1, category_id).bind(2, part.seconds).bind(3, day_key(part.date));
            upsert.run();
        }
    }
}

}  // namespace orrely::tracker
