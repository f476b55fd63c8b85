#include "tracker/consistency.hpp"

#include <algorithm>
#include <map>
#include <ostream>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "common/time.hpp"
#include "tracker/day_split.hpp"
#include "tracker/writers.hpp"

namespace orrely::tracker {
namespace {

using Key = std::tuple<Difference::Kind, std::int64_t, std::string>;

struct Totals {
    std::int64_t stored = 0;
    std::int64_t recomputed = 0;
};

Instant read_time(const storage::Statement& row, int col) {
    const std::string text = row.get_text(col);
    if (auto instant = parse_stored(text)) return *instant;
    throw storage::DatabaseError("invalid stored date-time \"" + text + "\"");
}

bool reserved(std::int64_t category_id) {
    return category_id == kUncategorizedCategoryId || category_id == kFocusCategoryId;
}

}  // namespace

std::string describe(const Difference& d) {
    switch (d.kind) {
        case Difference::Kind::keyword_day:
        case Difference::Kind::category_day:
            return std::string(d.kind == Difference::Kind::keyword_day ? "keyword " : "category ") +
                   std::to_string(d.id) + " on " + d.day + ": stored " + std::to_string(d.stored) +
                   " s, recomputed " + std::to_string(d.recomputed) + " s";
        case Difference::Kind::unaccounted:
            return "trigger " + std::to_string(d.id) + " is neither linked to a keyword nor uncategorized";
        case Difference::Kind::double_counted:
            return "trigger " + std::to_string(d.id) + " is linked to a keyword and also uncategorized";
    }
    return {};
}

std::ostream& operator<<(std::ostream& out, const Difference& d) {
    return out << describe(d);
}

std::vector<Difference> check_day_totals(storage::Connection& db, const ConsistencyOptions& options) {
    using Kind = Difference::Kind;

    std::unordered_map<std::int64_t, std::vector<std::int64_t>> keyword_categories;
    for (auto s = db.prepare("SELECT keyword_id, category_id FROM category_keywords ORDER BY 1, 2;");
         s.step();)
        if (!reserved(s.get_i64(1))) keyword_categories[s.get_i64(0)].push_back(s.get_i64(1));

    std::unordered_map<std::int64_t, std::vector<std::int64_t>> trigger_keywords;
    for (auto s = db.prepare("SELECT trigger_id, keyword_id FROM trigger_keywords ORDER BY 1, 2;"); s.step();)
        trigger_keywords[s.get_i64(0)].push_back(s.get_i64(1));

    std::vector<std::int64_t> uncategorized;
    for (auto s = db.prepare("SELECT trigger_id FROM uncategorized_triggers ORDER BY 1;"); s.step();)
        uncategorized.push_back(s.get_i64(0));

    std::vector<std::int64_t> focused;
    for (auto s = db.prepare("SELECT trigger_id FROM focused_triggers ORDER BY 1;"); s.step();)
        focused.push_back(s.get_i64(0));

    std::map<Key, Totals> totals;
    std::vector<Difference> trigger_faults;
    std::vector<std::int64_t> categories;
    for (auto s = db.prepare("SELECT id, date_from, date_to FROM triggers ORDER BY id;"); s.step();) {
        const std::int64_t id = s.get_i64(0);
        const auto links = trigger_keywords.find(id);
        const bool linked = links != trigger_keywords.end();
        const bool is_uncategorized = std::binary_search(uncategorized.begin(), uncategorized.end(), id);
        if (!linked && !is_uncategorized)
            trigger_faults.push_back(Difference{Kind::unaccounted, id, {}, 0, 0});
        if (linked && is_uncategorized)
            trigger_faults.push_back(Difference{Kind::double_counted, id, {}, 0, 0});
        const bool is_focused = std::binary_search(focused.begin(), focused.end(), id);
        if (!linked && !is_uncategorized && !is_focused) continue;

        const Instant from = read_time(s, 1), to = read_time(s, 2);
        const auto parts = split_span_by_day(to_local(from), to_local(to), span_seconds(from, to));
        const auto add = [&](Kind kind, std::int64_t owner) {
            for (const DayPart& p : parts) totals[Key{kind, owner, day_key(p.date)}].recomputed += p.seconds;
        };
        if (is_focused) add(Kind::category_day, kFocusCategoryId);
        if (is_uncategorized) add(Kind::category_day, kUncategorizedCategoryId);
        if (!linked) continue;
        categories.clear();
        for (std::int64_t keyword_id : links->second) {
            add(Kind::keyword_day, keyword_id);
            if (auto c = keyword_categories.find(keyword_id); c != keyword_categories.end())
                categories.insert(categories.end(), c->second.begin(), c->second.end());
        }
        std::sort(categories.begin(), categories.end());
        categories.erase(std::unique(categories.begin(), categories.end()), categories.end());
        for (std::int64_t category_id : categories) add(Kind::category_day, category_id);
    }

    for (auto s = db.prepare("SELECT keyword_id, date_created, seconds FROM daily_keyword_reports;");
         s.step();)
        totals[Key{Kind::keyword_day, s.get_i64(0), s.get_text(1)}].stored += s.get_i64(2);
    for (auto s = db.prepare("SELECT category_id, date_created, seconds FROM daily_category_reports "
                             "WHERE category_id IS NOT NULL;");
         s.step();)
        totals[Key{Kind::category_day, s.get_i64(0), s.get_text(1)}].stored += s.get_i64(2);

    std::vector<Difference> out;
    for (const auto& [key, t] : totals) {
        const auto& [kind, owner, day] = key;
        const bool may_exceed = kind == Kind::category_day && reserved(owner) && !options.nothing_deleted;
        if (t.stored == t.recomputed || (may_exceed && t.stored > t.recomputed)) continue;
        out.push_back(Difference{kind, owner, day, t.stored, t.recomputed});
    }
    out.insert(out.end(), trigger_faults.begin(), trigger_faults.end());
    return out;
}

}  // namespace orrely::tracker
