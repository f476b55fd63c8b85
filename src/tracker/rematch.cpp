#include "tracker/rematch.hpp"

#include <unistd.h>

#include <algorithm>
#include <compare>
#include <functional>
#include <map>
#include <unordered_map>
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
    // The tracker's count: whole seconds of the difference of the two instants. Flooring each end
    // first would give some spans a second more than the tracker recorded for them.
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(t.date_to - t.date_from).count();
    return RematchResult{t.id, std::move(matched.keywords), std::move(matched.categories),
                         split_span_by_day(to_local(t.date_from), to_local(t.date_to), seconds)};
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

std::vector<std::pair<DayKey, std::int64_t>> sorted(const DayTotals& totals) {
    std::vector<std::pair<DayKey, std::int64_t>> rows(totals.begin(), totals.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return rows;
}

bool reserved_category(std::int64_t id) {
    return id == kUncategorizedCategoryId || id == kFocusCategoryId;
}

// Everything a run writes, gathered from the workers' results before any of it is written.
class Rebuild {
  public:
    explicit Rebuild(std::vector<std::int64_t> uncategorized) : uncategorized_(std::move(uncategorized)) {}

    void add(const RematchResult& r) {
        const bool was_uncategorized =
            std::binary_search(uncategorized_.begin(), uncategorized_.end(), r.trigger_id);
        if (r.keywords.empty()) {
            // Matches nothing now: it belongs in the uncategorized list, with its time.
            if (!was_uncategorized) {
                joining_.push_back(r.trigger_id);
                for (const DayPart& p : r.parts) uncategorized_days_[day_number(p.date)] += p.seconds;
            }
            return;
        }
        if (was_uncategorized) {
            leaving_.push_back(r.trigger_id);
            for (const DayPart& p : r.parts) uncategorized_days_[day_number(p.date)] -= p.seconds;
        }
        for (std::int64_t keyword_id : r.keywords) {
            links_.emplace_back(keyword_id, r.trigger_id);
            for (const DayPart& p : r.parts) keyword_days_[DayKey{keyword_id, day_number(p.date)}] += p.seconds;
        }
        for (std::int64_t category_id : r.categories) {
            if (reserved_category(category_id)) continue;
            for (const DayPart& p : r.parts)
                category_days_[DayKey{category_id, day_number(p.date)}] += p.seconds;
        }
    }

    // Writes in a fixed order (links, keyword days, category days, then the uncategorized list with
    // its totals), each group sorted, so equal inputs give equal rows.
    void write(storage::Connection& db) {
        std::sort(links_.begin(), links_.end());
        auto link = db.prepare("INSERT OR IGNORE INTO trigger_keywords (keyword_id, trigger_id) VALUES (?1, ?2);");
        for (const auto& [keyword_id, trigger_id] : links_) {
            link.bind(1, keyword_id).bind(2, trigger_id);
            run_step(link);
        }
        write_days(db.prepare(kUpsertKeywordDaySql), keyword_days_);
        write_days(db.prepare(kUpsertCategoryDaySql), category_days_);

        // The list and its totals change together: a trigger's time is never dropped from both or
        // counted in both.
        db.execute("SAVEPOINT uncategorized_moves;");
        try {
            std::sort(leaving_.begin(), leaving_.end());
            std::sort(joining_.begin(), joining_.end());
            auto remove = db.prepare("DELETE FROM uncategorized_triggers WHERE trigger_id = ?1;");
            for (std::int64_t id : leaving_) {
                remove.bind(1, id);
                run_step(remove);
            }
            auto insert = db.prepare("INSERT OR IGNORE INTO uncategorized_triggers (trigger_id) VALUES (?1);");
            for (std::int64_t id : joining_) {
                insert.bind(1, id);
                run_step(insert);
            }
            // Time goes back as the tracker adds it. Time taken out never takes a total below 0 and
            // never makes a row (either could only happen where the stored totals were already
            // wrong); a row it leaves at 0 is removed, so the day reads as if that time had never
            // been there and a keyword added and removed again leaves every row as it was.
            auto add = db.prepare(kUpsertCategoryDaySql);
            auto take = db.prepare(
                "UPDATE daily_category_reports SET seconds = MAX(seconds + ?2, 0) "
                "WHERE category_id = ?1 AND date_created = ?3;");
            auto drop_empty = db.prepare(
                "DELETE FROM daily_category_reports WHERE category_id = ?1 AND date_created = ?2 AND seconds = 0;");
            for (const auto& [day, seconds] : uncategorized_days_) {
                const std::string date = day_text(day);
                if (seconds >= 0) {
                    add.bind(1, kUncategorizedCategoryId).bind(2, seconds).bind(3, date);
                    run_step(add);
                } else {
                    take.bind(1, kUncategorizedCategoryId).bind(2, seconds).bind(3, date);
                    run_step(take);
                    drop_empty.bind(1, kUncategorizedCategoryId).bind(2, date);
                    run_step(drop_empty);
                }
            }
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

    static void write_days(storage::Statement upsert, const DayTotals& totals) {
        for (const auto& [key, seconds] : sorted(totals)) {
            upsert.bind(1, key.id).bind(2, seconds).bind(3, day_text(key.day));
            run_step(upsert);
        }
    }

    std::vector<std::int64_t> uncategorized_;  // sorted: the list as the run found it
    std::vector<std::pair<std::int64_t, std::int64_t>> links_;  // (keyword, trigger)
    DayTotals keyword_days_, category_days_;
    std::map<std::int32_t, std::int64_t> uncategorized_days_;  // seconds to add (or take out) per day
    std::vector<std::int64_t> leaving_, joining_;
};

std::vector<std::int64_t> read_uncategorized(storage::Connection& db) {
    std::vector<std::int64_t> ids;
    for (auto s = db.prepare("SELECT trigger_id FROM uncategorized_triggers ORDER BY trigger_id;"); s.step();)
        ids.push_back(s.get_i64(0));
    return ids;
}

void clear_rematched_tables(storage::Connection& db) {
    db.execute("DELETE FROM trigger_keywords;");
    db.execute("DELETE FROM daily_keyword_reports;");
    db.execute("DELETE FROM daily_category_reports WHERE category_id NOT IN (0, 1);");
}

constexpr std::size_t kBatchSize = 4096;

}  // namespace

void rematch_worker(std::vector<StoredTrigger> slice, std::shared_ptr<RematchChannel> channel, AppHandle app,
                    std::function<void(const StoredTrigger&)> before_each) {
    EndNotice end_notice(channel);
    AppState& state = app.app_state();
    std::vector<RematchResult> batch;
    // Results already found reach the command even when a later trigger makes the worker panic.
    struct FlushOnExit {
        std::vector<RematchResult>& batch;
        RematchChannel& channel;
        ~FlushOnExit() {
            if (!batch.empty() && !channel.closed.load()) channel.queue.send(std::move(batch));
        }
    } flush{batch, *channel};
    for (const StoredTrigger& trigger : slice) {
        if (channel->closed.load()) return;  // the command stopped listening
        if (before_each) before_each(trigger);
        batch.push_back(rematch_one(trigger, state));
        if (batch.size() == kBatchSize) {
            channel->queue.send(std::exchange(batch, {}));
            batch.reserve(kBatchSize);
        }
    }
}

void match_past_triggers(const AppHandle& app) {
    match_past_triggers(app, RematchOptions{});
}

void match_past_triggers(const AppHandle& app, const RematchOptions& options) {
    AppState& state = app.app_state();
    auto db = state.db.lock();

    // One transaction for the whole run: a crash or kill leaves the database as it was.
    storage::Transaction run(*db);
    clear_rematched_tables(*db);
    const std::int64_t count = db->query_i64("SELECT COUNT(id) FROM triggers;");
    const std::size_t processors = options.processors > 0 ? options.processors : configured_processors();
    const std::int64_t page_size =
        std::max<std::int64_t>({count / static_cast<std::int64_t>(processors), options.min_page_size, 1});
    const std::int64_t pages = (count + page_size - 1) / page_size;

    Rebuild rebuild(read_uncategorized(*db));
    auto page_query = db->prepare(
        "SELECT id, url, title, executable_name, bundle_identifier, date_from, date_to "
        "FROM triggers WHERE id > ?1 LIMIT ?2;");
    std::int64_t last_id = -1;
    for (std::int64_t page = 0; page <= pages; ++page) {
        std::vector<StoredTrigger> rows = read_page(page_query, last_id, page_size);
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
        // once all have ended every result that will ever come has been gathered.
        for (std::size_t ended = 0; ended < workers;) {
            RematchMessage message = channel->queue.recv();
            if (auto* batch = std::get_if<std::vector<RematchResult>>(&message))
                for (const RematchResult& result : *batch) rebuild.add(result);
            else
                ++ended;
        }
    }

    try {
        rebuild.write(*db);
    } catch (const storage::DatabaseError&) {
        // What was written before the failing statement stays, as when each write was its own.
        if (!db->autocommit()) run.commit();
        throw;
    }
    run.commit();
    app.emit("newWindowData", nullptr);
}

}  // namespace orrely::tracker
