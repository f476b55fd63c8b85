#include "exchange/keyword_sync.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/panic.hpp"
#include "exchange/formats.hpp"
#include "tracker/generate_matcher.hpp"

namespace orrely::exchange {
namespace {

using storage::Connection;

// true when productive votes beat both others; false when unproductive beat neutral; else none.
std::optional<bool> productivity_of(const KeywordStats& s) {
    if (s.productive_votes > s.unproductive_votes && s.productive_votes > s.neutral_votes) return true;
    if (s.unproductive_votes > s.neutral_votes) return false;
    return std::nullopt;
}

// Keywords stored, read or marked while db is held once. A list of many thousand keywords is
// handled in batches with db released in between, so a page's query or the tracker's write waits
// for one batch, never for the whole list.
constexpr std::size_t kKeywordsPerBatch = 1000;

// Runs `batch` (with db held) until it says it is done, releasing db between calls.
template <typename Batch>
void in_batches(AppState& state, const ExchangeOptions& options, Batch batch) {
    for (;;) {
        bool done;
        {
            auto db = state.db.lock();
            done = batch(*db);
        }
        if (done) return;
        // A thread waiting for db gets it now: relocking at once would mostly win it back, and a
        // page's query could then wait for many batches in a row.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (options.between_batches) options.between_batches();
    }
}

// Every stored keyword, enabled or not, lowercased in ASCII as the keyword index is: a download
// that equals a keyword the user disabled must not come back beside it and match again.
std::unordered_set<std::string> stored_keywords(Connection& db) {
    std::unordered_set<std::string> known;
    auto st = db.prepare("SELECT keyword FROM keywords");
    while (st.step()) known.insert(ascii_lowercase(st.get_text(0)));
    return known;
}

std::unordered_map<std::string, std::int64_t> ordinary_categories(Connection& db) {
    std::unordered_map<std::string, std::int64_t> lookup;
    auto st = db.prepare("SELECT id, name FROM categories WHERE id > 1");
    while (st.step()) {
        Category c = tracker::category_from_row(st);
        lookup[c.name] = c.id;
    }
    return lookup;
}

void store_new_keywords(AppState& state, const ExchangeOptions& options, const KeywordList& list) {
    // The entries worth storing, chosen without db.
    std::vector<const KeywordList::value_type*> entries;
    for (const auto& entry : list) {
        const KeywordStats& stats = entry.second;
        std::int64_t most = std::max({stats.productive_votes, stats.unproductive_votes, stats.neutral_votes});
        if (most < 3) continue;
        // An empty text would match every window and take over all time.
        if (tracker::is_blank_keyword(entry.first)) continue;
        entries.push_back(&entry);
    }

    std::unordered_set<std::string> known;
    std::unordered_map<std::string, std::int64_t> lookup;
    // The connection's count of changes after the previous batch: when anything else wrote in
    // between (a user's keyword or category, say), the stored names are read again.
    std::optional<std::int64_t> changes_after_batch;
    std::size_t next = 0;
    in_batches(state, options, [&](Connection& db) {
        if (!changes_after_batch || *changes_after_batch != sqlite3_total_changes64(db.raw())) {
            known = stored_keywords(db);
            lookup = ordinary_categories(db);
        }
        storage::Transaction tx(db);
        auto insert_keyword = db.prepare(
            "INSERT INTO keywords (keyword, is_productive, check_in_title, check_in_url, check_in_executable_name) "
            "VALUES (?1, ?2, ?3, ?4, ?5)");
        auto insert_category = db.prepare("INSERT INTO categories (name) VALUES (?1)");
        auto insert_link = db.prepare("INSERT INTO category_keywords (category_id, keyword_id) VALUES (?1, ?2)");
        const std::size_t end = std::min(entries.size(), next + kKeywordsPerBatch);
        // A failure ends the pass, but what was stored before it stays, as when every row was
        // written on its own.
        struct KeepOnFailure {
            Connection& db;
            storage::Transaction& tx;
            int exceptions = std::uncaught_exceptions();
            ~KeepOnFailure() {
                if (std::uncaught_exceptions() > exceptions && !db.autocommit()) {
                    try {
                        tx.commit();
                    } catch (const storage::DatabaseError&) {
                        // The transaction's own rollback follows; the first error is the one reported.
                    }
                }
            }
        } keep{db, tx};
        for (; next < end; ++next) {
            const auto& [keyword, stats] = *entries[next];
            if (!known.insert(ascii_lowercase(keyword)).second) continue;
            std::int64_t keyword_id;
            try {
                insert_keyword.reset();
                insert_keyword.bind(1, keyword)
                    .bind(2, productivity_of(stats))
                    .bind(3, stats.check_in_title)
                    .bind(4, stats.check_in_url)
                    .bind(5, stats.check_in_executable_name);
                insert_keyword.run();
                if (db.changes() != 1) continue;
                keyword_id = db.last_insert_rowid();
            } catch (const storage::DatabaseError&) {
                continue;  // already stored under this exact text, for instance
            }
            for (const auto& name : stats.categories) {
                std::int64_t category_id;
                if (auto it = lookup.find(name); it != lookup.end()) {
                    category_id = it->second;
                } else {
                    insert_category.reset();
                    insert_category.bind(1, name);
                    insert_category.run();
                    if (db.changes() != 1)
                        throw Error("category insert changed " + std::to_string(db.changes()) + " rows");
                    category_id = db.last_insert_rowid();
                    lookup.emplace(name, category_id);
                }
                insert_link.reset();
                insert_link.bind(1, category_id).bind(2, keyword_id);
                insert_link.run();
            }
        }
        tx.commit();
        changes_after_batch = sqlite3_total_changes64(db.raw());
        return next == entries.size();
    });
}

struct Unsubmitted {
    std::vector<std::int64_t> ids;  // beside each row's text, which marking checks again
    std::vector<KeywordRow> rows;
};

// The unsubmitted keywords in id order, a batch at a time. A keyword's categories are found through
// the index on category_keywords(keyword_id) created at open (without it, SQLite builds one for the
// join); one lookup per keyword over the links took 11 s for 20,000 keywords.
Unsubmitted read_unsubmitted(AppState& state, const ExchangeOptions& options) {
    Unsubmitted out;
    std::optional<std::int64_t> after;
    in_batches(state, options, [&](Connection& db) {
        // One join for the batch: a keyword's categories in the order of their links.
        auto rows = db.prepare(
            std::string("SELECT k.id, k.keyword, k.is_productive, k.check_in_title, k.check_in_url, "
                        "k.check_in_executable_name, categories.name FROM (SELECT * FROM keywords "
                        "WHERE submitted = FALSE ") +
            (after ? "AND id > ?1 " : "") +
            "ORDER BY id LIMIT ?2) AS k "
            "LEFT JOIN category_keywords ON category_keywords.keyword_id = k.id "
            "LEFT JOIN categories ON categories.id = category_keywords.category_id "
            "ORDER BY k.id, category_keywords.rowid");
        if (after) rows.bind(1, *after);
        rows.bind(2, static_cast<std::int64_t>(kKeywordsPerBatch));
        std::size_t read = 0;
        while (rows.step()) {
            const std::int64_t id = rows.get_i64(0);
            if (read == 0 || out.ids.back() != id) {
                ++read;
                KeywordRow row;
                row.name = rows.get_text(1);
                row.is_productive = rows.get_opt_bool(2);
                row.check_in_title = rows.get_bool(3);
                row.check_in_url = rows.get_bool(4);
                row.check_in_executable_name = rows.get_bool(5);
                out.ids.push_back(id);
                out.rows.push_back(std::move(row));
                after = id;
            }
            // A link whose category row is missing adds no name, as an inner join would not.
            if (!rows.is_null(6)) out.rows.back().categories.push_back(rows.get_text(6));
        }
        return read < kKeywordsPerBatch;
    });
    return out;
}

// Marks the keywords just sent, a batch to a transaction. Ids are reused after a deletion, so the
// text sent must still be the row's text.
void mark_submitted(AppState& state, const ExchangeOptions& options, const Unsubmitted& sent) {
    std::size_t next = 0;
    in_batches(state, options, [&](Connection& db) {
        storage::Transaction tx(db);
        auto mark = db.prepare("UPDATE keywords SET submitted = TRUE WHERE id = ?1 AND keyword = ?2");
        const std::size_t end = std::min(sent.ids.size(), next + kKeywordsPerBatch);
        for (; next < end; ++next) {
            mark.reset();
            mark.bind(1, sent.ids[next]).bind(2, sent.rows[next].name);
            mark.run();
        }
        tx.commit();
        return next == sent.ids.size();
    });
}

}  // namespace

void keyword_sync_pass(const AppHandle& app, const ExchangeOptions& options) {
    AppState& state = app.app_state();
    // The network exchange runs without db: a slow server must not stall the tracker and commands.
    HttpClient client(options.timeouts);
    KeywordList list = fetch_keyword_list(client, options.base_url);

    store_new_keywords(state, options, list);
    Unsubmitted pending = read_unsubmitted(state, options);
    if (pending.rows.empty()) return;

    submit_keywords(client, options.base_url, pending.rows);

    // Only the keywords just sent are marked: one added while the request ran waits for the next
    // pass instead of being marked without having been sent.
    mark_submitted(state, options, pending);
    tracker::generate_matcher(app);
}

void init_keywords_collection(const AppHandle& app, const ExchangeOptions& options) {
    app.app_state();  // looked up once: a missing state is a panic before any work
    for (;;) {
        options.sleep(std::chrono::seconds(1));
        keyword_sync_pass(app, options);
    }
}

void keyword_sync_thread(const AppHandle& app, const ExchangeOptions& options) {
    try {
        init_keywords_collection(app, options);
    } catch (const std::exception& e) {
        panic(e.what());
    }
}

void spawn_keyword_sync_thread(const AppHandle& app, ExchangeOptions options) {
    if (!usable_api_base(options)) return;
    spawn_thread([app, options = std::move(options)] { keyword_sync_thread(app, options); });
}

}  // namespace orrely::exchange
