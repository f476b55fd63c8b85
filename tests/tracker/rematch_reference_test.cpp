// The re-match against a straightforward computation of what it must store, on a few days of
// tracking with spans across midnight, fractional ends, keywords of several categories, focus and
// uncategorized time, both on a database in memory and on a database file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "span_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "tracker/consistency.hpp"
#include "tracker/day_split.hpp"
#include "tracker/generate_matcher.hpp"
#include "tracker/match_window_keywords.hpp"
#include "tracker/rematch.hpp"
#include "tracker_fixtures.hpp"

using namespace orrely;
using namespace orrely::tracker;
using namespace orrely::tracker::testing;

namespace {

std::string text(const storage::Statement& s, int col) {
    return s.is_null(col) ? "NULL"
                          : std::string(reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), col)));
}

// Every row the re-match writes or must keep, one text per row. Uncategorized day totals of 0
// seconds are left out: whether such a row exists depends on the order of the additions.
std::vector<std::string> rows_of(storage::Connection& db) {
    std::vector<std::string> out;
    for (const char* sql :
         {"SELECT 'link', trigger_id, keyword_id FROM trigger_keywords ORDER BY 2, 3",
          "SELECT 'kw', keyword_id, date_created, seconds FROM daily_keyword_reports ORDER BY 2, 3",
          "SELECT 'cat', category_id, date_created, seconds FROM daily_category_reports "
          "WHERE category_id <> 0 OR seconds <> 0 ORDER BY 2, 3",
          "SELECT 'unc', trigger_id FROM uncategorized_triggers ORDER BY 2",
          "SELECT 'focus', trigger_id FROM focused_triggers ORDER BY 2"}) {
        for (auto s = db.prepare(sql); s.step();) {
            std::string line;
            for (int c = 0; c < s.column_count(); ++c) line += (c ? "|" : "") + text(s, c);
            out.push_back(line);
        }
    }
    return out;
}

// What the re-match must store, worked out trigger by trigger: each trigger attributed with the
// current matchers (URL, title, application, bundle), its whole seconds split by day; links and
// totals from scratch; the uncategorized list as what matches nothing; its day totals as recorded,
// plus the time of triggers that join the list and minus that of triggers that leave it; focus as
// recorded.
std::vector<std::string> expected_rows(storage::Connection& db, AppState& state) {
    std::set<std::int64_t> was_uncategorized;
    for (auto s = db.prepare("SELECT trigger_id FROM uncategorized_triggers"); s.step();)
        was_uncategorized.insert(s.get_i64(0));
    std::map<std::string, std::int64_t> uncategorized_days;
    for (auto s =
             db.prepare("SELECT date_created, seconds FROM daily_category_reports WHERE category_id = 0");
         s.step();)
        uncategorized_days[s.get_text(0)] = s.get_i64(1);

    std::set<std::pair<std::int64_t, std::int64_t>> links;
    std::map<std::pair<std::int64_t, std::string>, std::int64_t> keyword_days, category_days;
    std::set<std::int64_t> uncategorized;
    for (auto s = db.prepare("SELECT id, url, title, executable_name, bundle_identifier, date_from, date_to "
                             "FROM triggers");
         s.step();) {
        const std::int64_t id = s.get_i64(0);
        const std::optional<std::string> url = s.get_opt_text(1), title = s.get_opt_text(2),
                                         app = s.get_opt_text(3), bundle = s.get_opt_text(4);
        const Instant from = *parse_stored(s.get_text(5)), to = *parse_stored(s.get_text(6));
        Attribution a;
        {
            MatcherReadLocks locks(state);
            a = match_window_keywords({{&url, &*locks.url},
                                       {&title, &*locks.title},
                                       {&app, &*locks.executable},
                                       {&bundle, &*locks.executable}},
                                      *locks.index);
        }
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
        const auto parts = split_span_by_day(to_local(from), to_local(to), whole);
        if (a.keywords.empty()) {
            uncategorized.insert(id);
            if (!was_uncategorized.count(id))
                for (const DayPart& p : parts) uncategorized_days[day_key(p.date)] += p.seconds;
            continue;
        }
        if (was_uncategorized.count(id))
            for (const DayPart& p : parts) uncategorized_days[day_key(p.date)] -= p.seconds;
        for (std::int64_t k : a.keywords) {
            links.insert({id, k});
            for (const DayPart& p : parts) keyword_days[{k, day_key(p.date)}] += p.seconds;
        }
        for (std::int64_t c : a.categories)
            for (const DayPart& p : parts) category_days[{c, day_key(p.date)}] += p.seconds;
    }
    for (const auto& [day, seconds] : uncategorized_days) category_days[{0, day}] = seconds;
    for (auto s =
             db.prepare("SELECT date_created, seconds FROM daily_category_reports WHERE category_id = 1");
         s.step();)
        category_days[{1, s.get_text(0)}] = s.get_i64(1);

    std::vector<std::string> out;
    for (const auto& [t, k] : links) out.push_back("link|" + std::to_string(t) + "|" + std::to_string(k));
    for (const auto& [key, seconds] : keyword_days)
        out.push_back("kw|" + std::to_string(key.first) + "|" + key.second + "|" + std::to_string(seconds));
    for (const auto& [key, seconds] : category_days)
        if (key.first != 0 || seconds != 0)
            out.push_back("cat|" + std::to_string(key.first) + "|" + key.second + "|" +
                          std::to_string(seconds));
    for (std::int64_t t : uncategorized) out.push_back("unc|" + std::to_string(t));
    for (auto s = db.prepare("SELECT trigger_id FROM focused_triggers ORDER BY 1"); s.step();)
        out.push_back("focus|" + std::to_string(s.get_i64(0)));
    return out;
}

// Three days of tracking as the tracker stores it, then a change of keywords: one added, one
// disabled, one given a further category.
void track_and_change_keywords(TestApp& t) {
    const auto work = t.add_category("Work"), play = t.add_category("Play"), docs = t.add_category("Docs");
    struct Kw {
        const char* text;
        std::optional<bool> productive;
        std::vector<std::int64_t> categories;
    };
    const std::vector<Kw> vocabulary = {{"code", true, {work, docs}},
                                        {"mail", false, {work}},
                                        {"video", false, {play}},
                                        {"wiki", std::nullopt, {docs, play, work}},
                                        {"bare", std::nullopt, {}}};
    std::vector<std::int64_t> ids;
    for (const Kw& k : vocabulary) ids.push_back(t.add_keyword({k.text, k.productive, k.categories}));
    generate_matcher(t.app);

    const std::vector<std::string> titles = {"code review", "mail inbox",     "video call",
                                             "wiki page",   "bare",           "notes draft",
                                             "music",       "notes and code", "mail about video"};
    std::mt19937 rng(7);
    LocalDateTime at = local(2026, 3, 27, 22, 0, 0, 250'000'000);  // the clocks go forward on the 29th
    for (int i = 0; i < 400; ++i) {
        // Lengths from 1 s to about 25 min with fractional ends, so that many spans cross midnight.
        const auto length = std::chrono::milliseconds(1000 + rng() % 1'500'000);
        const LocalDateTime to = to_local(at.instant + length);
        const std::string& title = titles[rng() % titles.size()];
        std::optional<std::string> url;
        if (rng() % 4 == 0) url = "https://example.com/" + titles[rng() % titles.size()];
        // Recorded with the keyword its title names, as the tracker would have found it.
        RecordedSpan span{title, url, at, to, {}, {}, rng() % 5 == 0};
        for (std::size_t k = 0; k < vocabulary.size(); ++k)
            if (title.find(vocabulary[k].text) != std::string::npos) {
                span.keywords = {ids[k]};
                span.categories = vocabulary[k].categories;
                break;
            }
        record_span(t.db(), span);
        at = to_local(to.instant + std::chrono::milliseconds(rng() % 3'000'000));
    }
    ASSERT_EQ(check_day_totals(t.db(), {.nothing_deleted = true}), std::vector<Difference>{});

    // A gap in the ids, as deleting activity leaves (the time of matched ones is rebuilt anyway).
    // Only spans without uncategorized or focus time go, so those totals stay exact.
    t.db().execute("DELETE FROM triggers WHERE id BETWEEN 100 AND 180 AND id NOT IN "
                   "(SELECT trigger_id FROM uncategorized_triggers UNION SELECT trigger_id FROM focused_triggers)");
    t.db().execute("INSERT INTO keywords (keyword, is_productive) VALUES ('notes', 1)");
    t.db().execute("INSERT INTO category_keywords SELECT " + std::to_string(docs) +
                   ", id FROM keywords WHERE keyword = 'notes'");
    t.db().execute("UPDATE keywords SET is_disabled = 1 WHERE keyword = 'video'");
    t.db().execute("INSERT INTO category_keywords VALUES (" + std::to_string(play) + ", " +
                   std::to_string(ids[1]) + ")");
    generate_matcher(t.app);
}

// The tracking database moved into a file in WAL mode, as the application keeps it.
AppHandle file_copy(TestApp& t, const std::filesystem::path& file) {
    auto conn = storage::Connection::open(file.string());
    storage::backup(t.db(), conn);
    conn.pragma("journal_mode", "WAL");
    conn.pragma("foreign_keys", "ON");
    AppHandle app;
    app.manage(std::make_shared<AppState>(std::move(conn)));
    app.set_emitter(std::make_shared<RecordingEmitter>());
    generate_matcher(app);
    return app;
}

}  // namespace

TEST(RematchReference, StoresWhatATriggerByTriggerComputationGives) {
    ScopedTz tz("Europe/Berlin");
    TestApp t;
    track_and_change_keywords(t);
    test::TempDir dir;
    AppHandle file_app = file_copy(t, dir.path() / "orrely.sqlite3");

    struct Run {
        const char* name;
        AppHandle app;
        RematchOptions options;
    };
    RematchOptions pages;  // several pages, several workers per page
    pages.processors = 3;
    pages.min_page_size = 64;
    RematchOptions one_worker;
    one_worker.processors = 1;
    Run runs[] = {{"in memory, pages", t.app, pages},
                  {"file", file_app, {}},
                  {"file, one worker", file_app, one_worker}};
    for (Run& run : runs) {
        SCOPED_TRACE(run.name);
        auto& db = *run.app.app_state().db.lock();
        const auto expected = expected_rows(db, run.app.app_state());
        match_past_triggers(run.app, run.options);
        EXPECT_EQ(rows_of(db), expected);
        EXPECT_EQ(check_day_totals(db, {.nothing_deleted = true}), std::vector<Difference>{});
        match_past_triggers(run.app, run.options);
        EXPECT_EQ(rows_of(db), expected) << "a second run changed the rows";
        EXPECT_EQ(db.query_i64("PRAGMA foreign_keys"), 1);
    }
}

TEST(RematchReference, UnreadableTriggerOnAFileRejectsTheRunAndChangesNothing) {
    ScopedTz tz("Europe/Berlin");
    TestApp t;
    const auto code = t.add_keyword({"code", true, {}});
    generate_matcher(t.app);
    record_span(t.db(), {"code", {}, local(2026, 6, 10, 9, 0, 0), local(2026, 6, 10, 9, 0, 30), {code}, {}});
    record_span(t.db(), {"notes", {}, local(2026, 6, 10, 10, 0, 0), local(2026, 6, 10, 10, 0, 30), {}, {}});
    t.db().execute("UPDATE triggers SET date_to = 'soon' WHERE title = 'notes'");
    test::TempDir dir;
    AppHandle app = file_copy(t, dir.path() / "orrely.sqlite3");
    auto& db = *app.app_state().db.lock();
    const auto before = rows_of(db);
    EXPECT_THROW(match_past_triggers(app), storage::DatabaseError);
    EXPECT_EQ(rows_of(db), before);
    EXPECT_EQ(db.query_i64("PRAGMA foreign_keys"), 1);
}

// Triggers as an imported file or a clock set back can leave them: ids of 0 and below, a span that
// ends before it starts, and a span of 1.2 s across midnight. The re-match counts each as the
// tracker does, on a database in memory (read in pages) and on a file (read by the workers).
TEST(RematchReference, CountsEveryTriggerAsTheTrackerDoes) {
    ScopedTz tz("Europe/Berlin");
    TestApp t;
    const auto work = t.add_category("Work");
    const auto code = t.add_keyword({"code", std::nullopt, {work}});
    generate_matcher(t.app);
    const auto add = [&](std::int64_t id, const char* title, LocalDateTime from, LocalDateTime to) {
        auto s = t.db().prepare(
            "INSERT INTO triggers (id, title, executable_name, date_from, date_to) VALUES (?1, ?2, 'App', ?3, ?4);");
        s.bind(1, id).bind(2, title).bind(3, format_stored_utc(from.instant)).bind(4, format_stored_utc(to.instant));
        s.run();
        t.db().execute("INSERT INTO uncategorized_triggers VALUES (" + std::to_string(id) + ")");
    };
    add(-5, "code below zero", local(2026, 6, 10, 10, 0, 0), local(2026, 6, 10, 10, 0, 10));
    add(0, "code at zero", local(2026, 6, 10, 11, 0, 0), local(2026, 6, 10, 11, 0, 20));
    add(7, "code set back", local(2026, 6, 10, 12, 50, 0), local(2026, 6, 10, 12, 0, 0));
    add(8, "code at midnight", local(2026, 6, 10, 23, 59, 59, 900'000'000), local(2026, 6, 11, 0, 0, 1, 100'000'000));
    add(-9, "nothing", local(2026, 6, 10, 13, 0, 0), local(2026, 6, 10, 13, 0, 5));
    t.db().execute("INSERT INTO daily_category_reports (category_id, seconds, date_created) VALUES "
                   "(0, 36, '2026-06-10')");
    test::TempDir dir;
    AppHandle file_app = file_copy(t, dir.path() / "orrely.sqlite3");

    RematchOptions pages;
    pages.processors = 2;
    pages.min_page_size = 2;
    struct Run {
        const char* name;
        AppHandle app;
        RematchOptions options;
    } runs[] = {{"in memory, pages", t.app, pages}, {"file", file_app, {}}};
    const auto id = [](std::int64_t v) { return std::to_string(v); };
    for (Run& run : runs) {
        SCOPED_TRACE(run.name);
        match_past_triggers(run.app, run.options);
        auto& db = *run.app.app_state().db.lock();
        const auto rows = [&](const std::string& sql) {
            std::vector<std::string> out;
            for (auto s = db.prepare(sql); s.step();) {
                std::string row;
                for (int c = 0; c < s.column_count(); ++c) row += (c ? "|" : "") + text(s, c);
                out.push_back(row);
            }
            return out;
        };
        EXPECT_EQ(rows("SELECT trigger_id FROM trigger_keywords ORDER BY 1"),
                  (std::vector<std::string>{"-5", "0", "7", "8"}));
        EXPECT_EQ(rows("SELECT keyword_id, date_created, seconds FROM daily_keyword_reports ORDER BY 2"),
                  (std::vector<std::string>{id(code) + "|2026-06-10|31", id(code) + "|2026-06-11|0"}));
        EXPECT_EQ(rows("SELECT date_created, seconds FROM daily_category_reports WHERE category_id = " + id(work) +
                       " ORDER BY 1"),
                  (std::vector<std::string>{"2026-06-10|31", "2026-06-11|0"}));
        EXPECT_EQ(rows("SELECT trigger_id FROM uncategorized_triggers"), std::vector<std::string>{"-9"});
        EXPECT_EQ(rows("SELECT date_created, seconds FROM daily_category_reports WHERE category_id = 0"),
                  std::vector<std::string>{"2026-06-10|5"});
        EXPECT_EQ(check_day_totals(db, {.nothing_deleted = true}), std::vector<Difference>{});
    }
}
