#include "tracker/rematch.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <compare>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/channel.hpp"
#include "common/panic.hpp"
#include "storage/sqlite.hpp"
#include "tracker/day_split.hpp"
#include "tracker/match_window_keywords.hpp"
#include "tracker/writers.hpp"

namespace orrely::tracker {
namespace {

std::size_t configured_processors() {
    const long n = ::sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

// What matching found for one trigger: the attributed keyword (none when nothing matched), that
// keyword's categories, and the trigger's span split by local day as the tracker splits it.
struct RematchResult {
    std::int64_t trigger_id = 0;
    std::vector<std::int64_t> keywords;
    std::vector<std::int64_t> categories;
    std::vector<DayPart> parts;
};

RematchResult rematch_one(const StoredTrigger& t, AppState& state) {
    Attribution matched;
    {
        MatcherReadLocks locks(state);
        matched = match_window_keywords({{&t.url, &*locks.url},
                                         {&t.title, &*locks.title},
                                         {&t.executable_name, &*locks.executable},
                                         {&t.bundle_identifier, &*locks.executable}},
                                        *locks.index);
    }
    // The tracker's count (span_seconds). Flooring each end first would give some spans a second
    // more than the tracker recorded for them.
    const std::int64_t seconds = span_seconds(t.date_from, t.date_to);
    return RematchResult{t.id, std::move(matched.keywords), std::move(matched.categories),
                         split_span_by_day(to_local(t.date_from), to_local(t.date_to), seconds)};
}

using Page = std::vector<StoredTrigger>;

// A text column without a copy; valid until the next step. Another storage class fails as get_text.
std::string_view text_view(const storage::Statement& row, int col) {
    if (row.column_type(col) != SQLITE_TEXT) (void)row.get_text(col);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), col));
    return {text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(row.raw(), col))};
}

void assign_text(std::optional<std::string>& to, const storage::Statement& row, int col) {
    if (row.is_null(col)) {
        to.reset();
        return;
    }
    const std::string_view text = text_view(row, col);
    if (to)
        to->assign(text);  // reuses the string's storage
    else
        to.emplace(text);
}

Instant read_stored_time(const storage::Statement& row, int col) {
    const std::string_view text = text_view(row, col);
    if (auto instant = parse_stored(text)) return *instant;
    throw storage::DatabaseError("Conversion error from type Text at index: " + std::to_string(col) +
                                 ", invalid date-time \"" + std::string(text) + "\"");
}

constexpr const char* kTriggerColumns =
    "SELECT id, url, title, executable_name, bundle_identifier, date_from, date_to FROM triggers ";

// Reads the current row of a query over kTriggerColumns into `t`, reusing its strings' storage.
void read_trigger(const storage::Statement& row, StoredTrigger& t) {
    t.id = row.get_i64(0);
    assign_text(t.url, row, 1);
    assign_text(t.title, row, 2);
    assign_text(t.executable_name, row, 3);
    assign_text(t.bundle_identifier, row, 4);
    t.date_from = read_stored_time(row, 5);
    t.date_to = read_stored_time(row, 6);
}

// Reads up to `page_size` triggers after `last_id` (from the lowest id when there is none) into
// `rows`, overwriting what it held. Rows and strings are reused from page to page: on a large
// database, fresh memory for every page cost more than all the reading.
void read_page(storage::Statement& first_page, storage::Statement& next_page, std::optional<std::int64_t> last_id,
               std::int64_t page_size, Page& rows) {
    storage::Statement& page = last_id ? next_page : first_page;
    page.reset();
    page.bind(1, last_id ? *last_id : std::numeric_limits<std::int64_t>::min()).bind(2, page_size);
    std::size_t n = 0;
    for (; page.step(); ++n) {
        if (n == rows.size()) rows.emplace_back();
        read_trigger(page, rows[n]);
    }
    rows.resize(n);
}

// One (keyword or category, local date) day total.
struct DayKey {
    std::int64_t id = 0;
    std::int32_t day = 0;  // days since the epoch
    friend bool operator==(const DayKey&, const DayKey&) = default;
    friend auto operator<=>(const DayKey&, const DayKey&) = default;
};

struct DayKeyHash {
    std::size_t operator()(const DayKey& k) const noexcept {
        return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(k.id) * 0x9E3779B97F4A7C15ull ^
                                          static_cast<std::uint32_t>(k.day));
    }
};

using DayTotals = std::unordered_map<DayKey, std::int64_t, DayKeyHash>;

std::int32_t day_number(std::chrono::year_month_day d) {
    return static_cast<std::int32_t>(std::chrono::sys_days(d).time_since_epoch().count());
}

std::string day_text(std::int32_t day) {
    return day_key(std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(day))));
}

// The date of a "%F" day key as this system writes it (four-digit year), or none.
std::optional<std::chrono::year_month_day> parse_day_key(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int fields[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int f = 0; f < 3; ++f)
        for (std::size_t i = starts[f]; i < starts[f] + lengths[f]; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            fields[f] = fields[f] * 10 + (text[i] - '0');
        }
    const std::chrono::year_month_day d{std::chrono::year{fields[0]},
                                        std::chrono::month{static_cast<unsigned>(fields[1])},
                                        std::chrono::day{static_cast<unsigned>(fields[2])}};
    if (!d.ok()) return std::nullopt;
    return d;
}

std::vector<std::pair<DayKey, std::int64_t>> sorted(const DayTotals& totals) {
    std::vector<std::pair<DayKey, std::int64_t>> rows(totals.begin(), totals.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return rows;
}

bool reserved_category(std::int64_t id) {
    return id == kUncategorizedCategoryId || id == kFocusCategoryId;
}

// A row of trigger_keywords: (keyword id, trigger id).
using Link = std::pair<std::int64_t, std::int64_t>;

// The ids stored when the run began, sorted.
struct StoredIds {
    std::vector<std::int64_t> uncategorized, focused, keywords, categories;
};

bool has(const std::vector<std::int64_t>& sorted_ids, std::int64_t id) {
    return std::binary_search(sorted_ids.begin(), sorted_ids.end(), id);
}

// Seconds per local day (days since the epoch).
using DaySeconds = std::map<std::int32_t, std::int64_t>;

void add_parts(DaySeconds& days, const std::vector<DayPart>& parts) {
    for (const DayPart& p : parts) days[day_number(p.date)] += p.seconds;
}

// The time a reserved category's stored totals hold beyond its listed triggers, as split now: the
// time of deleted activities. `residual` is stored minus recomputed per day. Where the zone has
// changed since recording, a listed trigger's time was stored on a neighbouring day, so a day can
// hold less than its triggers (negative) while its neighbour holds more: each shortfall is taken
// out of the nearest days that hold more (by calendar distance, the earlier day first on a tie), and
// what is left on a day is kept there, on the day it was recorded. A shortfall with nothing to
// take from is dropped, so the result is never negative and never exceeds what was stored.
DaySeconds kept_time(const DaySeconds& residual) {
    std::vector<std::pair<std::int32_t, std::int64_t>> days(residual.begin(), residual.end());
    std::int64_t surplus = 0;
    for (const auto& [day, seconds] : days) surplus += std::max<std::int64_t>(seconds, 0);
    for (std::size_t i = 0; i < days.size() && surplus > 0; ++i) {
        std::int64_t need = -days[i].second;
        if (need <= 0) continue;
        days[i].second = 0;
        std::size_t left = i, right = i + 1;  // the next candidates are left - 1 and right
        while (need > 0 && surplus > 0 && (left > 0 || right < days.size())) {
            const bool take_left =
                left > 0 && (right == days.size() ||
                             days[i].first - days[left - 1].first <= days[right].first - days[i].first);
            auto& from = take_left ? days[--left].second : days[right++].second;
            if (from <= 0) continue;
            const std::int64_t take = std::min(from, need);
            from -= take;
            need -= take;
            surplus -= take;
        }
    }
    DaySeconds kept;
    for (const auto& [day, seconds] : days)
        if (seconds > 0) kept.emplace(day, seconds);
    return kept;
}

// What a set of triggers adds to the run: links, day totals, moves in and out of the uncategorized
// list, and the time of the triggers counted in the reserved categories before and after the run.
// Each worker sums its slice; the command merges the workers' sums and writes.
class Tally {
  public:
    explicit Tally(std::shared_ptr<const StoredIds> ids) : ids_(std::move(ids)) {}

    void add(RematchResult r) {
        // The matchers may still name a keyword or category deleted since they were built: only
        // those that exist are linked and counted, and a trigger left with no keyword is uncategorized.
        std::erase_if(r.keywords, [&](std::int64_t id) { return !has(ids_->keywords, id); });
        std::erase_if(r.categories,
                      [&](std::int64_t id) { return reserved_category(id) || !has(ids_->categories, id); });
        const bool was_uncategorized = has(ids_->uncategorized, r.trigger_id);
        if (was_uncategorized) add_parts(uncategorized_before_, r.parts);
        if (has(ids_->focused, r.trigger_id)) add_parts(focused_, r.parts);
        if (r.keywords.empty()) {
            // Matches nothing now: it belongs in the uncategorized list, with its time.
            if (!was_uncategorized) joining_.push_back(r.trigger_id);
            add_parts(uncategorized_after_, r.parts);
            return;
        }
        if (was_uncategorized) leaving_.push_back(r.trigger_id);
        for (std::int64_t keyword_id : r.keywords) {
            links_.emplace_back(keyword_id, r.trigger_id);
            for (const DayPart& p : r.parts)
                keyword_days_[DayKey{keyword_id, day_number(p.date)}] += p.seconds;
        }
        for (std::int64_t category_id : r.categories)
            for (const DayPart& p : r.parts)
                category_days_[DayKey{category_id, day_number(p.date)}] += p.seconds;
    }

    // Why a worker could not read its triggers (the command then reads them itself).
    std::optional<std::string> error;

    void merge(Tally&& other) {
        if (other.error && !error) error = std::move(other.error);
        const auto append = [](auto& to, auto& from) {
            if (to.empty())
                to = std::move(from);
            else
                to.insert(to.end(), from.begin(), from.end());
        };
        append(links_, other.links_);
        append(leaving_, other.leaving_);
        append(joining_, other.joining_);
        for (const auto& [key, seconds] : other.keyword_days_) keyword_days_[key] += seconds;
        for (const auto& [key, seconds] : other.category_days_) category_days_[key] += seconds;
        for (const auto& [day, seconds] : other.uncategorized_before_) uncategorized_before_[day] += seconds;
        for (const auto& [day, seconds] : other.uncategorized_after_) uncategorized_after_[day] += seconds;
        for (const auto& [day, seconds] : other.focused_) focused_[day] += seconds;
    }

    // Writes in a fixed order (links, keyword days, category days, then the uncategorized list with
    // the reserved totals), each group sorted, so equal inputs give equal rows. `stored_links` are the
    // links as the run found them, sorted: only the links that change are written, unless many do,
    // when emptying the table and writing every link is quicker.
    void write(storage::Connection& db, const std::vector<Link>& stored_links) {
        std::sort(links_.begin(), links_.end());
        links_.erase(std::unique(links_.begin(), links_.end()), links_.end());
        std::vector<Link> stale, fresh;
        std::set_difference(stored_links.begin(), stored_links.end(), links_.begin(), links_.end(),
                            std::back_inserter(stale));
        if (stale.size() > stored_links.size() / 4) {
            db.execute("DELETE FROM trigger_keywords;");
            fresh = links_;
        } else {
            std::set_difference(links_.begin(), links_.end(), stored_links.begin(), stored_links.end(),
                                std::back_inserter(fresh));
            // One row to a statement: SQLite looks a list of row values up by scanning the table.
            auto remove =
                db.prepare("DELETE FROM trigger_keywords WHERE keyword_id = ?1 AND trigger_id = ?2;");
            for (const auto& [keyword_id, trigger_id] : stale) {
                remove.bind(1, keyword_id).bind(2, trigger_id);
                run_step(remove);
            }
        }
        run_grouped(db, "INSERT INTO trigger_keywords (keyword_id, trigger_id) VALUES ", "(?,?)", ";", fresh,
                    bind_link);
        write_days(db.prepare(kUpsertKeywordDaySql), keyword_days_);
        write_days(db.prepare(kUpsertCategoryDaySql), category_days_);

        // The list and its totals change together: a trigger's time is never dropped from both or
        // counted in both.
        db.execute("SAVEPOINT uncategorized_moves;");
        try {
            std::sort(leaving_.begin(), leaving_.end());
            std::sort(joining_.begin(), joining_.end());
            run_grouped(db, "DELETE FROM uncategorized_triggers WHERE trigger_id IN (", "?", ");", leaving_,
                        bind_id);
            run_grouped(db, "INSERT OR IGNORE INTO uncategorized_triggers (trigger_id) VALUES ", "(?)", ";",
                        joining_, bind_id);
            rewrite_reserved(db, kUncategorizedCategoryId, uncategorized_before_, uncategorized_after_);
            rewrite_reserved(db, kFocusCategoryId, focused_, focused_);
            db.execute("RELEASE uncategorized_moves;");
        } catch (...) {
            if (!db.autocommit()) {
                db.execute("ROLLBACK TO uncategorized_moves;");
                db.execute("RELEASE uncategorized_moves;");
            }
            throw;
        }
    }

  private:
    static void run_step(storage::Statement& s) {
        s.run();
        s.reset();
    }

    // Sets a reserved category's day totals to the time it keeps (kept_time of what it stored beyond
    // `before`, its triggers' time as split now) plus `after`, its triggers' time after the run.
    // Only rows whose seconds change are written; a row that falls to 0 is removed, and a stored row
    // of 0 seconds stays, so a day reads as if a trigger that left and came back had never moved.
    static void rewrite_reserved(storage::Connection& db, std::int64_t category_id, const DaySeconds& before,
                                 const DaySeconds& after) {
        DaySeconds stored;
        {
            auto read = db.prepare(
                "SELECT date_created, seconds FROM daily_category_reports WHERE category_id = ?1;");
            read.bind(1, category_id);
            while (read.step()) {
                const auto day = parse_day_key(read.get_text(0));
                if (!day) continue;  // not a day this system writes; left alone
                stored[day_number(*day)] += read.get_i64(1);
            }
        }
        DaySeconds residual = stored;
        for (const auto& [day, seconds] : before) residual[day] -= seconds;
        DaySeconds wanted = kept_time(residual);
        for (const auto& [day, seconds] : after) wanted[day] += seconds;

        auto set = db.prepare(
            "INSERT INTO daily_category_reports (category_id, seconds, date_created) VALUES (?1, ?2, ?3) "
            "ON CONFLICT(category_id, date_created) DO UPDATE SET seconds = excluded.seconds;");
        auto drop = db.prepare("DELETE FROM daily_category_reports WHERE category_id = ?1 AND date_created = ?2;");
        for (const auto& [day, seconds] : stored) {
            const auto w = wanted.find(day);
            const std::int64_t want = w == wanted.end() ? 0 : w->second;
            if (want == seconds) continue;
            if (want == 0) {
                drop.bind(1, category_id).bind(2, day_text(day));
                run_step(drop);
            } else {
                set.bind(1, category_id).bind(2, want).bind(3, day_text(day));
                run_step(set);
            }
        }
        for (const auto& [day, seconds] : wanted) {
            if (seconds == 0 || stored.contains(day)) continue;
            set.bind(1, category_id).bind(2, seconds).bind(3, day_text(day));
            run_step(set);
        }
    }

    // Runs `head` followed by a list of `n` groups of parameters ("(?,?)" or "?") many groups to a
    // statement, `bind_group` binding one: single-row statements cost several times more.
    template <typename Row, typename Bind>
    static void run_grouped(storage::Connection& db, const std::string& head, const char* group,
                            const char* tail, const std::vector<Row>& rows, Bind bind_group) {
        constexpr std::size_t kGroupsPerStatement = 256;
        const auto prepare = [&](std::size_t n) {
            std::string sql = head;
            for (std::size_t i = 0; i < n; ++i) (sql += i ? "," : "") += group;
            return db.prepare(sql + tail);
        };
        const auto run_rows = [&](storage::Statement& s, std::size_t at, std::size_t n) {
            int parameter = 1;
            for (std::size_t i = 0; i < n; ++i) bind_group(s, parameter, rows[at + i]);
            run_step(s);
        };
        std::size_t at = 0;
        if (rows.size() >= kGroupsPerStatement) {
            auto full = prepare(kGroupsPerStatement);
            for (; rows.size() - at >= kGroupsPerStatement; at += kGroupsPerStatement)
                run_rows(full, at, kGroupsPerStatement);
        }
        if (at < rows.size()) {
            auto rest = prepare(rows.size() - at);
            run_rows(rest, at, rows.size() - at);
        }
    }

    static void bind_id(storage::Statement& s, int& parameter, std::int64_t id) { s.bind(parameter++, id); }
    static void bind_link(storage::Statement& s, int& parameter, const Link& link) {
        s.bind(parameter, link.first).bind(parameter + 1, link.second);
        parameter += 2;
    }

    static void write_days(storage::Statement upsert, const DayTotals& totals) {
        for (const auto& [key, seconds] : sorted(totals)) {
            upsert.bind(1, key.id).bind(2, seconds).bind(3, day_text(key.day));
            run_step(upsert);
        }
    }

    std::shared_ptr<const StoredIds> ids_;
    std::vector<Link> links_;
    DayTotals keyword_days_, category_days_;
    // The reserved categories' triggers as split now: the uncategorized list before and after the
    // run, and the focused triggers (which the run does not change).
    DaySeconds uncategorized_before_, uncategorized_after_, focused_;
    std::vector<std::int64_t> leaving_, joining_;
};

std::vector<Link> read_links(storage::Connection& db) {
    std::vector<Link> links;
    for (auto s = db.prepare(
             "SELECT keyword_id, trigger_id FROM trigger_keywords ORDER BY keyword_id, trigger_id;");
         s.step();)
        links.emplace_back(s.get_i64(0), s.get_i64(1));
    return links;
}

std::vector<std::int64_t> read_ids(storage::Connection& db, std::string_view sql) {
    std::vector<std::int64_t> ids;
    for (auto s = db.prepare(sql); s.step();) ids.push_back(s.get_i64(0));
    return ids;
}

// Foreign-key enforcement is switched off for the run and restored afterwards. Enforcement costs
// a lookup in `triggers` for every link and makes the clearing delete row by row, together most of
// a large run; the run needs none of it, as it writes only ids it has just read from the
// tables they refer to (see Tally::add) and deletes no row that others refer to. The switch is a
// no-op inside a transaction, so it comes before BEGIN; db is held, so no other writer sees it.
class ForeignKeysOff {
  public:
    explicit ForeignKeysOff(storage::Connection& db)
        : db_(db), was_on_(db.query_i64("PRAGMA foreign_keys;") != 0) {
        if (was_on_) db_.pragma("foreign_keys", "OFF");
    }
    ForeignKeysOff(const ForeignKeysOff&) = delete;
    ForeignKeysOff& operator=(const ForeignKeysOff&) = delete;
    ~ForeignKeysOff() {
        if (!was_on_) return;
        try {
            db_.pragma("foreign_keys", "ON");
        } catch (...) {
            panic("foreign keys could not be enforced again after a re-match");
        }
    }

  private:
    storage::Connection& db_;
    bool was_on_;
};

// The day totals the run rebuilds; the links are brought up to date when the run writes.
void clear_rematched_totals(storage::Connection& db) {
    db.execute("DELETE FROM daily_keyword_reports;");
    db.execute("DELETE FROM daily_category_reports WHERE category_id NOT IN (0, 1);");
}

// The channel of one page: every worker of the page sends its sums once, when it ends (even by a
// panic: what it summed until then still counts). Once the command closes the channel (page done or
// run abandoned), workers stop at their next trigger.
struct RematchChannel {
    Channel<Tally> queue;
    std::atomic<bool> closed{false};
};

// Closes a page's channel when the command leaves the page, normally or by an error.
class CloseOnExit {
  public:
    explicit CloseOnExit(RematchChannel& channel) : channel_(channel) {}
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;
    ~CloseOnExit() { channel_.closed.store(true); }

  private:
    RematchChannel& channel_;
};

// A worker's sums, handed to the command however the worker ends.
struct SendOnExit {
    RematchChannel& channel;
    Tally tally;
    ~SendOnExit() { channel.queue.send(std::move(tally)); }
};

// The body of one worker: matches its slice in order and hands its sums to the command.
void rematch_worker(std::span<const StoredTrigger> slice, std::shared_ptr<RematchChannel> channel,
                    AppHandle app, std::shared_ptr<const StoredIds> ids,
                    std::function<void(const StoredTrigger&)> before_each) {
    SendOnExit out{*channel, Tally(std::move(ids))};
    AppState& state = app.app_state();
    for (const StoredTrigger& trigger : slice) {
        if (channel->closed.load()) return;  // the command stopped listening
        if (before_each) before_each(trigger);
        out.tally.add(rematch_one(trigger, state));
    }
}

// The body of one worker of a database file: reads the triggers with ids in [from, up_to] over its
// own read-only connection, matches them in order and hands its sums to the command. The triggers
// are not written during a run and nothing else writes while db is held, so what this connection
// sees is what the command's would.
void read_and_rematch(std::string path, std::int64_t from, std::int64_t up_to,
                      std::shared_ptr<RematchChannel> channel, AppHandle app,
                      std::shared_ptr<const StoredIds> ids,
                      std::function<void(const StoredTrigger&)> before_each) {
    SendOnExit out{*channel, Tally(std::move(ids))};
    try {
        auto db =
            storage::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
        auto query = db.prepare(std::string(kTriggerColumns) + "WHERE id >= ?1 AND id <= ?2;");
        query.bind(1, from).bind(2, up_to);
        AppState& state = app.app_state();
        StoredTrigger trigger;
        while (query.step()) {
            if (channel->closed.load()) return;
            read_trigger(query, trigger);
            if (before_each) before_each(trigger);
            out.tally.add(rematch_one(trigger, state));
        }
    } catch (const storage::DatabaseError& e) {
        out.tally.error = e.what();
    }
}

// The command reads the triggers page by page while the workers match the previous page.
void rematch_pages(storage::Connection& db, const AppHandle& app, const RematchOptions& options,
                   std::size_t processors, std::int64_t count, std::int64_t page_size,
                   const std::shared_ptr<const StoredIds>& ids, Tally& total) {
    const std::int64_t pages = (count + page_size - 1) / page_size;
    // Every id counts, 0 and below included: the first page starts at the lowest.
    auto first_page = db.prepare(std::string(kTriggerColumns) + "WHERE id >= ?1 LIMIT ?2;");
    auto next_page = db.prepare(std::string(kTriggerColumns) + "WHERE id > ?1 LIMIT ?2;");
    // Two pages in turn: the workers match one while the next is read into the other. Workers
    // share a page (each takes one consecutive slice) and hold it until they end, so a run abandoned
    // by an error never frees a page a worker still reads.
    std::array<std::shared_ptr<Page>, 2> buffers{std::make_shared<Page>(), std::make_shared<Page>()};
    read_page(first_page, next_page, std::nullopt, page_size, *buffers[0]);
    for (std::int64_t page = 0; page <= pages && !buffers[page % 2]->empty(); ++page) {
        std::shared_ptr<const Page> page_rows = buffers[page % 2];
        const std::int64_t last_id = page_rows->back().id;
        auto channel = std::make_shared<RematchChannel>();
        CloseOnExit close_page(*channel);
        const std::size_t workers = std::min(processors, page_rows->size());
        const std::size_t base = page_rows->size() / workers, extra = page_rows->size() % workers;
        std::size_t next = 0;
        for (std::size_t w = 0; w < workers; ++w) {
            const std::size_t take = base + (w < extra ? 1 : 0);
            spawn_thread([page_rows, next, take, channel, app, ids, hook = options.before_each]() mutable {
                rematch_worker(std::span(*page_rows).subspan(next, take), std::move(channel), std::move(app),
                               std::move(ids), std::move(hook));
            });
            next += take;
        }
        // The other buffer's workers have all sent their sums, after their last read of it.
        Page& following = *buffers[(page + 1) % 2];
        if (page < pages)
            read_page(first_page, next_page, last_id, page_size, following);
        else
            following.clear();

        for (std::size_t ended = 0; ended < workers; ++ended) total.merge(channel->queue.recv());
    }
}

// A run over a database file in WAL mode reads with one connection per worker, in parallel; reading
// a large history on one connection took longer than everything else together. Other databases
// (in memory, or with a rollback journal, whose writer would lock readers out) are read by the
// command page by page.
std::optional<std::string> parallel_read_path(storage::Connection& db) {
    std::string path = db.path();
    if (path.empty()) return std::nullopt;
    const auto mode = db.query_opt_text("PRAGMA journal_mode;");
    if (!mode || (*mode != "wal" && *mode != "WAL")) return std::nullopt;
    return path;
}

}  // namespace

void match_past_triggers(const AppHandle& app) {
    match_past_triggers(app, RematchOptions{});
}

void match_past_triggers(const AppHandle& app, const RematchOptions& options) {
    AppState& state = app.app_state();
    auto db = state.db.lock();

    ForeignKeysOff unchecked(*db);
    // One transaction for the whole run: a crash or kill leaves the database as it was.
    storage::Transaction run(*db);
    clear_rematched_totals(*db);
    const std::int64_t count = db->query_i64("SELECT COUNT(id) FROM triggers;");
    const std::size_t processors = options.processors > 0 ? options.processors : configured_processors();
    const std::int64_t page_size =
        std::max<std::int64_t>({count / static_cast<std::int64_t>(processors), options.min_page_size, 1});

    auto ids = std::make_shared<const StoredIds>(
        StoredIds{read_ids(*db, "SELECT trigger_id FROM uncategorized_triggers ORDER BY trigger_id;"),
                  read_ids(*db, "SELECT trigger_id FROM focused_triggers ORDER BY trigger_id;"),
                  read_ids(*db, "SELECT id FROM keywords ORDER BY id;"),
                  read_ids(*db, "SELECT id FROM categories ORDER BY id;")});
    Tally total(ids);
    std::vector<Link> stored_links;
    if (auto path = parallel_read_path(*db); path && count > 0) {
        // Slices of equal id ranges (ids are dense unless many triggers were deleted), over every
        // id, 0 and below included; bounds are inclusive, so no id range overflows.
        const std::int64_t lowest = db->query_i64("SELECT MIN(id) FROM triggers;");
        const std::int64_t highest = db->query_i64("SELECT MAX(id) FROM triggers;");
        const auto workers = static_cast<std::int64_t>(std::min<std::size_t>(processors, count));
        const __int128 span = static_cast<__int128>(highest) - lowest + 1;
        const auto start_of = [&](std::int64_t w) {
            return static_cast<std::int64_t>(lowest + span * w / workers);
        };
        auto channel = std::make_shared<RematchChannel>();
        CloseOnExit close_run(*channel);
        for (std::int64_t w = 0; w < workers; ++w) {
            const std::int64_t from = start_of(w);
            const std::int64_t up_to = w + 1 == workers ? highest : start_of(w + 1) - 1;
            spawn_thread([=, hook = options.before_each]() mutable {
                read_and_rematch(*path, from, up_to, std::move(channel), std::move(app), std::move(ids),
                                 std::move(hook));
            });
        }
        stored_links = read_links(*db);  // while the workers read and match
        for (std::int64_t ended = 0; ended < workers; ++ended) total.merge(channel->queue.recv());
        if (total.error) {
            // A worker could not read (its connection failed to open, say): read on this one.
            total = Tally(ids);
            rematch_pages(*db, app, options, processors, count, page_size, ids, total);
        }
    } else {
        stored_links = read_links(*db);
        rematch_pages(*db, app, options, processors, count, page_size, ids, total);
    }

    try {
        total.write(*db, stored_links);
    } catch (const storage::DatabaseError&) {
        // What was written before the failing statement stays, as when each write was its own.
        if (!db->autocommit()) run.commit();
        throw;
    }
    run.commit();
    // A run rewrites every total: the file alone holds the result, for a copy made now.
    storage::checkpoint_truncate(*db);
    app.emit("newWindowData", nullptr);
}

}  // namespace orrely::tracker
