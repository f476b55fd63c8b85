#include "exchange/keyword_sync.hpp"

#include <algorithm>
#include <cctype>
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

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Every stored keyword, enabled or not, lowercased in ASCII as the keyword index is: a download
// that equals a keyword the user disabled must not come back beside it and match again.
std::unordered_set<std::string> stored_keywords(Connection& db) {
    std::unordered_set<std::string> known;
    auto st = db.prepare("SELECT keyword FROM keywords");
    while (st.step()) known.insert(ascii_lowercase(st.get_text(0)));
    return known;
}

void store_new_keywords(Connection& db, const KeywordList& list) {
    std::unordered_set<std::string> known = stored_keywords(db);
    std::unordered_map<std::string, std::int64_t> lookup;
    {
        auto st = db.prepare("SELECT id, name FROM categories WHERE id > 1");
        while (st.step()) {
            Category c = tracker::category_from_row(st);
            lookup[c.name] = c.id;
        }
    }
    auto insert_keyword = db.prepare(
        "INSERT INTO keywords (keyword, is_productive, check_in_title, check_in_url, check_in_executable_name) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    auto insert_category = db.prepare("INSERT INTO categories (name) VALUES (?1)");
    auto insert_link = db.prepare("INSERT INTO category_keywords (category_id, keyword_id) VALUES (?1, ?2)");

    for (const auto& [keyword, stats] : list) {
        std::int64_t most = std::max({stats.productive_votes, stats.unproductive_votes, stats.neutral_votes});
        if (most < 3) continue;
        // An empty text would match every window and take over all time.
        if (is_blank(keyword)) continue;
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
                if (db.changes() != 1) throw Error("category insert changed " + std::to_string(db.changes()) + " rows");
                category_id = db.last_insert_rowid();
                lookup.emplace(name, category_id);
            }
            insert_link.reset();
            insert_link.bind(1, category_id).bind(2, keyword_id);
            insert_link.run();
        }
    }
}

struct Unsubmitted {
    std::vector<std::int64_t> ids;  // beside each row's text, which marking checks again
    std::vector<KeywordRow> rows;
};

Unsubmitted read_unsubmitted(Connection& db) {
    Unsubmitted out;
    auto keywords = db.prepare(
        "SELECT id, keyword, is_productive, check_in_title, check_in_url, check_in_executable_name "
        "FROM keywords WHERE submitted = FALSE");
    auto names = db.prepare(
        "SELECT categories.name FROM category_keywords "
        "INNER JOIN categories ON categories.id = category_keywords.category_id "
        "WHERE category_keywords.keyword_id = ?1");
    while (keywords.step()) {
        KeywordRow row;
        std::int64_t id = keywords.get_i64(0);
        names.reset();
        names.bind(1, id);
        while (names.step()) row.categories.push_back(names.get_text(0));
        row.name = keywords.get_text(1);
        row.is_productive = keywords.get_opt_bool(2);
        row.check_in_title = keywords.get_bool(3);
        row.check_in_url = keywords.get_bool(4);
        row.check_in_executable_name = keywords.get_bool(5);
        out.ids.push_back(id);
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace

void keyword_sync_pass(const AppHandle& app, const ExchangeOptions& options) {
    AppState& state = app.app_state();
    // The network exchange runs without db: a slow server must not stall the tracker and commands.
    HttpClient client(options.timeouts);
    KeywordList list = fetch_keyword_list(client, options.base_url);

    Unsubmitted pending;
    {
        auto db = state.db.lock();
        store_new_keywords(*db, list);
        pending = read_unsubmitted(*db);
    }
    if (pending.rows.empty()) return;

    submit_keywords(client, options.base_url, pending.rows);

    {
        // Only the keywords just sent are marked: one added while the request ran waits for the
        // next pass instead of being marked without having been sent. Ids are reused after a
        // deletion, so the text sent must still be the row's text.
        auto db = state.db.lock();
        storage::Transaction tx(*db);
        auto mark = db->prepare("UPDATE keywords SET submitted = TRUE WHERE id = ?1 AND keyword = ?2");
        for (std::size_t i = 0; i < pending.ids.size(); ++i) {
            mark.reset();
            mark.bind(1, pending.ids[i]).bind(2, pending.rows[i].name);
            mark.run();
        }
        tx.commit();
    }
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
