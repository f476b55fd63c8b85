#include "tracker/rematch.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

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

Instant read_stored_time(const storage::Statement& row, int col) {
    const std::string text = row.get_text(col);
    if (auto instant = parse_stored(text)) return *instant;
    throw storage::DatabaseError("Conversion error from type Text at index: " + std::to_string(col) +
                                 ", invalid date-time \"" + text + "\"");
}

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
    RematchResult result{t.id, {}, {}};
    if (matched.keywords.empty()) return result;

    // Each end counts in whole seconds, its fraction dropped, like the day split's times of day: a
    // span's one-day total then agrees with the sum of its two parts when it crosses midnight.
    using std::chrono::floor;
    const std::int64_t seconds =
        (floor<std::chrono::seconds>(t.date_to) - floor<std::chrono::seconds>(t.date_from)).count();
    const auto parts = split_span_by_day(to_local(t.date_from), to_local(t.date_to), seconds);
    for (std::int64_t keyword_id : matched.keywords)
        for (const DayPart& p : parts) result.keyword_rows.push_back(DayRow{keyword_id, p.seconds, p.date});
    for (std::int64_t category_id : matched.categories)
        for (const DayPart& p : parts) result.category_rows.push_back(DayRow{category_id, p.seconds, p.date});
    return result;
}

// Tells the command that this worker is done, however it leaves (a panic included).
class EndNotice {
  public:
    explicit EndNotice(std::shared_ptr<RematchChannel> channel) : channel_(std::move(channel)) {}
    EndNotice(const EndNotice&) = delete;
    EndNotice& operator=(const EndNotice&) = delete;
    ~EndNotice() { channel_->queue.send(WorkerEnded{}); }

  private:
    std::shared_ptr<RematchChannel> channel_;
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

// The statements of one run, prepared once and reused for every result.
struct RematchStatements {
    explicit RematchStatements(storage::Connection& db)
        : page(db.prepare("SELECT id, url, title, executable_name, bundle_identifier, date_from, date_to "
                          "FROM triggers WHERE id > ?1 LIMIT ?2;")),
          link(
              db.prepare("INSERT OR IGNORE INTO trigger_keywords (trigger_id, keyword_id) VALUES (?1, ?2);")),
          uncategorized_delete(db.prepare("DELETE FROM uncategorized_triggers WHERE trigger_id = ?1;")),
          uncategorized_day_subtract(
              db.prepare("UPDATE daily_category_reports SET seconds = MAX(seconds - ?2, 0) "
                         "WHERE category_id = 0 AND date_created = ?1;")),
          keyword_day(db.prepare(kUpsertKeywordDaySql)),
          category_day(db.prepare(kUpsertCategoryDaySql)) {}

    storage::Statement page;
    storage::Statement link;
    storage::Statement uncategorized_delete;
    storage::Statement uncategorized_day_subtract;
    storage::Statement keyword_day;
    storage::Statement category_day;
};

std::vector<StoredTrigger> read_page(storage::Statement& page, std::int64_t last_id, std::int64_t page_size) {
    std::vector<StoredTrigger> rows;
    page.reset();
    page.bind(1, last_id).bind(2, page_size);
    while (page.step()) {
        rows.push_back(StoredTrigger{page.get_i64(0), page.get_opt_text(1), page.get_opt_text(2),
                                     page.get_opt_text(3), page.get_opt_text(4), read_stored_time(page, 5),
                                     read_stored_time(page, 6)});
    }
    return rows;
}

void run_step(storage::Statement& s) {
    s.run();
    s.reset();
}

void apply_result(RematchStatements& s, const RematchResult& r) {
    if (r.keyword_rows.empty()) return;  // no keyword: no links, no totals, uncategorized mark stays
    s.uncategorized_delete.bind(1, r.trigger_id);
    run_step(s.uncategorized_delete);
    if (sqlite3_changes(sqlite3_db_handle(s.uncategorized_delete.raw())) == 1) {
        // The span was counted as uncategorized time when it was recorded; now that it has a keyword,
        // take it out of that total so the time is not counted twice.
        for (const DayRow& row : r.keyword_rows) {
            s.uncategorized_day_subtract.bind(1, day_key(row.date)).bind(2, row.seconds);
            run_step(s.uncategorized_day_subtract);
        }
    }
    for (const DayRow& row : r.keyword_rows) {
        s.link.bind(1, r.trigger_id).bind(2, row.id);
        run_step(s.link);
        s.keyword_day.bind(1, row.id).bind(2, row.seconds).bind(3, day_key(row.date));
        run_step(s.keyword_day);
    }
    for (const DayRow& row : r.category_rows) {
        s.category_day.bind(1, row.id).bind(2, row.seconds).bind(3, day_key(row.date));
        run_step(s.category_day);
    }
}

void clear_rematched_tables(storage::Connection& db) {
    storage::Transaction tx(db);
    db.execute("DELETE FROM trigger_keywords;");
    db.execute("DELETE FROM daily_keyword_reports;");
    db.execute("DELETE FROM daily_category_reports WHERE category_id NOT IN (0, 1);");
    tx.commit();
}

}  // namespace

void rematch_worker(std::vector<StoredTrigger> slice, std::shared_ptr<RematchChannel> channel, AppHandle app,
                    std::function<void(const StoredTrigger&)> before_each) {
    EndNotice end_notice(channel);
    AppState& state = app.app_state();
    for (const StoredTrigger& trigger : slice) {
        if (channel->closed.load()) return;  // the command stopped listening
        if (before_each) before_each(trigger);
        RematchResult result = rematch_one(trigger, state);
        if (channel->closed.load()) return;
        channel->queue.send(std::move(result));
    }
}

void match_past_triggers(const AppHandle& app) {
    match_past_triggers(app, RematchOptions{});
}

void match_past_triggers(const AppHandle& app, const RematchOptions& options) {
    AppState& state = app.app_state();
    auto db = state.db.lock();

    clear_rematched_tables(*db);
    const std::int64_t count = db->query_i64("SELECT COUNT(id) FROM triggers;");
    const std::size_t processors = options.processors > 0 ? options.processors : configured_processors();
    const std::int64_t page_size =
        std::max<std::int64_t>({count / static_cast<std::int64_t>(processors), options.min_page_size, 1});
    const std::int64_t pages = (count + page_size - 1) / page_size;

    RematchStatements statements(*db);
    std::int64_t last_id = -1;
    for (std::int64_t page = 0; page <= pages; ++page) {
        std::vector<StoredTrigger> rows = read_page(statements.page, last_id, page_size);
        if (rows.empty()) break;
        last_id = rows.back().id;

        auto channel = std::make_shared<RematchChannel>();
        CloseOnExit close_page(*channel);
        const std::size_t workers = std::min(processors, rows.size());
        const std::size_t base = rows.size() / workers, extra = rows.size() % workers;
        auto next = rows.begin();
        for (std::size_t w = 0; w < workers; ++w) {
            const auto take = static_cast<std::ptrdiff_t>(base + (w < extra ? 1 : 0));
            std::vector<StoredTrigger> slice(std::make_move_iterator(next),
                                             std::make_move_iterator(next + take));
            next += take;
            spawn_thread([slice = std::move(slice), channel, app, hook = options.before_each]() mutable {
                rematch_worker(std::move(slice), std::move(channel), std::move(app), std::move(hook));
            });
        }

        // Every worker sends its results and then WorkerEnded, in that order through one queue, so
        // once all have ended every result that will ever come has been applied.
        // A page's writes share one transaction: a commit per statement made a re-match of a large
        // database take minutes while it holds db. When a write fails, what was applied before it is
        // committed all the same (SQLite undoes only the failing statement), then the error goes up.
        storage::Transaction page_writes(*db);
        try {
            for (std::size_t ended = 0; ended < workers;) {
                RematchMessage message = channel->queue.recv();
                if (auto* result = std::get_if<RematchResult>(&message))
                    apply_result(statements, *result);
                else
                    ++ended;
            }
        } catch (const storage::DatabaseError&) {
            if (!db->autocommit()) page_writes.commit();
            throw;
        }
        page_writes.commit();
    }
    app.emit("newWindowData", nullptr);
}

}  // namespace orrely::tracker
