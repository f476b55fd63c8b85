#include "tracker/rematch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tracker/consistency.hpp"
#include "tracker/generate_matcher.hpp"
#include "span_fixtures.hpp"
#include "tracker_fixtures.hpp"

using namespace orrely;
using namespace orrely::tracker;
using namespace orrely::tracker::testing;

namespace {

// Every row the re-match may touch or must keep, as text, for comparing runs.
std::vector<std::string> stored_rows(TestApp& t) {
    auto out = t.rows("SELECT 'link', trigger_id, keyword_id FROM trigger_keywords ORDER BY 2, 3");
    for (const char* sql :
         {"SELECT 'kw', keyword_id, date_created, seconds FROM daily_keyword_reports ORDER BY 2, 3",
          "SELECT 'cat', category_id, date_created, seconds FROM daily_category_reports ORDER BY 2, 3",
          "SELECT 'unc', trigger_id FROM uncategorized_triggers ORDER BY 2",
          "SELECT 'focus', trigger_id FROM focused_triggers ORDER BY 2"})
        for (auto& r : t.rows(sql)) out.push_back(r);
    return out;
}

class RematchTest : public ::testing::Test {
  protected:
    std::int64_t add_trigger(std::optional<std::string> title, std::optional<std::string> url,
                             LocalDateTime from, LocalDateTime to, bool uncategorized = true) {
        auto s = t_.db().prepare(
            "INSERT INTO triggers (title, url, executable_name, bundle_identifier, date_from, date_to) "
            "VALUES (?1, ?2, 'App', 'org.example.app', ?3, ?4);");
        s.bind(1, title)
            .bind(2, url)
            .bind(3, format_stored_utc(from.instant))
            .bind(4, format_stored_utc(to.instant));
        s.run();
        const auto id = t_.db().last_insert_rowid();
        if (uncategorized)
            t_.db().execute("INSERT INTO uncategorized_triggers VALUES (" + std::to_string(id) + ")");
        return id;
    }
    std::vector<std::string> snapshot() { return stored_rows(t_); }

    ScopedTz tz_{"Europe/Berlin"};
    TestApp t_;
};

}  // namespace

TEST_F(RematchTest, NoTriggersClearsAndEmits) {
    const auto c = t_.add_category("Work");
    const auto k = t_.add_keyword({"code", true, {c}});
    t_.db().execute("INSERT INTO daily_keyword_reports (keyword_id, seconds, date_created) VALUES (" +
                    std::to_string(k) + ", 5, '2026-01-01')");
    t_.db().execute("INSERT INTO daily_category_reports (category_id, seconds, date_created) VALUES (" +
                    std::to_string(c) + ", 5, '2026-01-01'), (0, 7, '2026-01-01'), (1, 9, '2026-01-01')");
    generate_matcher(t_.app);
    match_past_triggers(t_.app);
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM daily_keyword_reports"), 0);
    // The reserved categories' totals are kept as recorded.
    EXPECT_EQ(t_.rows("SELECT category_id, seconds FROM daily_category_reports ORDER BY category_id"),
              (std::vector<std::string>{"0|7", "1|9"}));
    const auto ev = t_.emitter->events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].first, "newWindowData");
    EXPECT_TRUE(ev[0].second.is_null());
}

TEST_F(RematchTest, AttributesUrlBeforeTitleAndRebuildsLinksAndTotals) {
    const auto work = t_.add_category("Work");
    const auto fun = t_.add_category("Fun");
    const auto a = t_.add_keyword({"alpha", false, {work}});
    const auto b = t_.add_keyword({"beta", false, {fun}});
    const auto c = t_.add_keyword({"gamma", true, {work, fun}});
    const auto bare = t_.add_keyword({"bare", std::nullopt, {}});
    generate_matcher(t_.app);

    const auto t1 = add_trigger("beta page", "https://alpha.example", local(2026, 6, 10, 23, 59, 30),
                                local(2026, 6, 11, 0, 0, 45));
    const auto t2 = add_trigger("gamma page", "https://alpha.example", local(2026, 6, 11, 9, 0, 0),
                                local(2026, 6, 11, 9, 0, 10));
    const auto t3 =
        add_trigger("nothing", std::nullopt, local(2026, 6, 11, 10, 0, 0), local(2026, 6, 11, 10, 0, 3));
    const auto t4 =
        add_trigger("bare", std::nullopt, local(2026, 6, 11, 11, 0, 0), local(2026, 6, 11, 11, 0, 4),
                    /*uncategorized=*/false);
    (void)t3;
    match_past_triggers(t_.app);

    const auto id = [](auto v) { return std::to_string(v); };
    EXPECT_EQ(
        t_.rows("SELECT trigger_id, keyword_id FROM trigger_keywords ORDER BY trigger_id"),
        (std::vector<std::string>{id(t1) + "|" + id(a), id(t2) + "|" + id(c), id(t4) + "|" + id(bare)}));
    EXPECT_EQ(
        t_.rows("SELECT keyword_id, date_created, seconds FROM daily_keyword_reports ORDER BY keyword_id, 2"),
        (std::vector<std::string>{id(a) + "|2026-06-10|30", id(a) + "|2026-06-11|45",
                                  id(c) + "|2026-06-11|10", id(bare) + "|2026-06-11|4"}));
    EXPECT_EQ(t_.rows("SELECT category_id, date_created, seconds FROM daily_category_reports "
                      "WHERE category_id > 1 ORDER BY 1, 2"),
              (std::vector<std::string>{id(work) + "|2026-06-10|30", id(work) + "|2026-06-11|55",
                                        id(fun) + "|2026-06-11|10"}));
    // Matched triggers leave the uncategorized list; the unmatched one stays; none is added. The
    // "Uncategorized" totals are those of the listed trigger (none were stored for it here).
    EXPECT_EQ(t_.rows("SELECT trigger_id FROM uncategorized_triggers"), (std::vector<std::string>{id(t3)}));
    EXPECT_EQ(t_.rows("SELECT date_created, seconds FROM daily_category_reports WHERE category_id = 0"),
              std::vector<std::string>{"2026-06-11|3"});
    (void)b;
}

TEST_F(RematchTest, RunningTwiceGivesTheSameResultAsOnce) {
    const auto work = t_.add_category("Work");
    t_.add_keyword({"code", true, {work}});
    t_.add_keyword({"mail", false, {}});
    generate_matcher(t_.app);
    for (int i = 0; i < 200; ++i)
        add_trigger(i % 3 ? "code " + std::to_string(i) : "mail", std::nullopt, local(2026, 6, 10, 8, 0, i),
                    local(2026, 6, 10, 8 + i % 20, 30, 0));
    RematchOptions options;
    options.processors = 3;  // several workers per page and several pages
    options.min_page_size = 64;
    match_past_triggers(t_.app, options);
    const auto once = snapshot();
    match_past_triggers(t_.app, options);
    EXPECT_EQ(snapshot(), once);
    match_past_triggers(t_.app);  // one page, as many workers as processors: the same outcome
    EXPECT_EQ(snapshot(), once);
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM trigger_keywords"), 200);
}

TEST_F(RematchTest, SlowWorkerLosesNothing) {
    t_.add_keyword({"code", true, {}});
    generate_matcher(t_.app);
    for (int i = 0; i < 40; ++i)
        add_trigger("code", std::nullopt, local(2026, 6, 10, 8, 0, 0), local(2026, 6, 10, 8, 0, 10));
    RematchOptions options;
    options.processors = 4;
    options.before_each = [](const StoredTrigger& t) {
        // One worker stalls longer than a second in the middle of its slice: a collector that
        // gave up after a second of silence would drop the rest of that slice.
        if (t.id == 5) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    };
    match_past_triggers(t_.app, options);
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM trigger_keywords"), 40);
    EXPECT_EQ(t_.count("SELECT seconds FROM daily_keyword_reports"), 400);
}

TEST_F(RematchTest, PanickingWorkerEndsItsSliceAndTheRunStillSucceeds) {
    t_.add_keyword({"code", true, {}});
    generate_matcher(t_.app);
    for (int i = 0; i < 8; ++i)
        add_trigger("code", std::nullopt, local(2026, 6, 10, 8, 0, 0), local(2026, 6, 10, 8, 0, 10));
    RematchOptions options;
    options.processors = 2;  // slices of triggers 1-4 and 5-8
    options.before_each = [](const StoredTrigger& t) {
        if (t.id == 3) panic("worker failed");
    };
    set_panic_hook([](const PanicInfo&) {});
    match_past_triggers(t_.app, options);
    set_panic_hook(nullptr);
    EXPECT_EQ(t_.rows("SELECT trigger_id FROM trigger_keywords ORDER BY 1"),
              (std::vector<std::string>{"1", "2", "5", "6", "7", "8"}));
    EXPECT_EQ(t_.emitter->events().size(), 1u);
    EXPECT_FALSE(t_.app.app_state().url_matcher.is_poisoned());
}

TEST_F(RematchTest, FailingWriteRejectsAndSkipsTheEvent) {
    const auto work = t_.add_category("Work");
    t_.add_keyword({"code", true, {work}});
    generate_matcher(t_.app);
    add_trigger("code", std::nullopt, local(2026, 6, 10, 8, 0, 0), local(2026, 6, 10, 8, 0, 10));
    // The category's day total cannot be written (as on a full disk).
    t_.db().execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON daily_category_reports "
                    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    EXPECT_THROW(match_past_triggers(t_.app), storage::DatabaseError);
    EXPECT_TRUE(t_.emitter->events().empty());
    EXPECT_EQ(t_.count("SELECT COUNT(*) FROM trigger_keywords"), 1);  // applied before the failure: kept
    EXPECT_EQ(t_.count("PRAGMA foreign_keys"), 1);  // enforced again after the run
}

TEST_F(RematchTest, KeywordsAndCategoriesDeletedSinceTheMatchersWereBuiltAreLeftOut) {
    const auto work = t_.add_category("Work");
    const auto gone = t_.add_category("Gone");
    const auto code = t_.add_keyword({"code", true, {work, gone}});
    t_.add_keyword({"mail", true, {work}});
    generate_matcher(t_.app);
    record_span(t_.db(), {"code", {}, local(2026, 6, 10, 8, 0, 0), local(2026, 6, 10, 8, 0, 10), {code}, {work, gone}});
    const auto mail_span = record_span(t_.db(), {"mail", {}, local(2026, 6, 10, 9, 0, 0), local(2026, 6, 10, 9, 0, 20), {}, {}});
    // Deleted while the matchers still name them (they are rebuilt only after the delete).
    t_.db().execute("DELETE FROM categories WHERE name = 'Gone'");
    t_.db().execute("DELETE FROM keywords WHERE keyword = 'mail'");
    match_past_triggers(t_.app);
    EXPECT_EQ(check_day_totals(t_.db(), {.nothing_deleted = true}), std::vector<Difference>{});
    EXPECT_EQ(t_.rows("SELECT trigger_id FROM uncategorized_triggers"),
              std::vector<std::string>{std::to_string(mail_span)});
    EXPECT_EQ(t_.rows("SELECT category_id, seconds FROM daily_category_reports WHERE category_id > 1"),
              std::vector<std::string>{std::to_string(work) + "|10"});
    EXPECT_EQ(t_.rows("PRAGMA foreign_key_check"), std::vector<std::string>{});
}

TEST_F(RematchTest, SpanCountsTheSecondsTheTrackerRecorded) {
    const auto work = t_.add_category("Work");
    const auto k = t_.add_keyword({"code", true, {work}});
    generate_matcher(t_.app);
    struct Case {
        LocalDateTime from, to;
        std::vector<std::string> days;  // date|seconds of the keyword's day totals
    } cases[] = {
        // 1.2 s apart: 1 second, though the ends' whole seconds are 2 apart.
        {local(2026, 6, 12, 10, 0, 0, 900'000'000), local(2026, 6, 12, 10, 0, 2, 100'000'000), {"2026-06-12|1"}},
        {local(2026, 6, 13, 10, 0, 0, 100'000'000), local(2026, 6, 13, 10, 0, 1, 0), {"2026-06-13|0"}},
        {local(2026, 6, 13, 11, 0, 0, 500'000'000), local(2026, 6, 13, 11, 0, 7, 499'999'999), {"2026-06-13|6"}},
        {local(2026, 6, 13, 12, 0, 0, 250'000'000), local(2026, 6, 13, 12, 0, 9, 250'000'000), {"2026-06-13|9"}},
        // Across midnight each part counts whole seconds of its end, as the tracker's split does.
        {local(2026, 6, 14, 23, 59, 59, 500'000'000),
         local(2026, 6, 15, 0, 0, 0, 700'000'000),
         {"2026-06-14|1", "2026-06-15|0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(day_key(c.from));
        t_.db().execute_batch(
            "DELETE FROM triggers; DELETE FROM daily_keyword_reports; DELETE FROM daily_category_reports;");
        record_span(t_.db(), {"code", {}, c.from, c.to, {k}, {work}});
        const auto recorded = snapshot();
        match_past_triggers(t_.app);
        EXPECT_EQ(t_.rows("SELECT date_created, seconds FROM daily_keyword_reports WHERE keyword_id = " +
                          std::to_string(k) + " ORDER BY 1"),
                  c.days);
        EXPECT_EQ(snapshot(), recorded);  // nothing to change: the keyword is the one recorded
        EXPECT_EQ(check_day_totals(t_.db(), {.nothing_deleted = true}), std::vector<Difference>{});
    }
}

TEST_F(RematchTest, NewlyMatchedTimeLeavesTheUncategorizedTotalOnce) {
    // As the tracker recorded it: a span across midnight without a keyword, counted under category 0,
    // plus uncategorized time of another span that still matches nothing.
    const auto t1 = add_trigger("report draft", std::nullopt, local(2026, 6, 10, 23, 59, 30),
                                local(2026, 6, 11, 0, 0, 45));
    add_trigger("nothing", std::nullopt, local(2026, 6, 11, 9, 0, 0), local(2026, 6, 11, 9, 0, 20));
    t_.db().execute(
        "INSERT INTO daily_category_reports (category_id, seconds, date_created) VALUES "
        "(0, 30, '2026-06-10'), (0, 65, '2026-06-11')");
    const auto work = t_.add_category("Work");
    t_.add_keyword({"report", true, {work}});
    generate_matcher(t_.app);

    match_past_triggers(t_.app);
    // The first day held only that span's time: its row goes, as if the time had never been there.
    const std::vector<std::string> expected{"2026-06-11|20"};
    EXPECT_EQ(t_.rows("SELECT date_created, seconds FROM daily_category_reports WHERE category_id = 0 ORDER BY 1"),
              expected);
    // A second run finds the span already out of the uncategorized list and takes nothing more.
    match_past_triggers(t_.app);
    EXPECT_EQ(t_.rows("SELECT date_created, seconds FROM daily_category_reports WHERE category_id = 0 ORDER BY 1"),
              expected);
    EXPECT_EQ(t_.rows("SELECT trigger_id FROM uncategorized_triggers WHERE trigger_id = " + std::to_string(t1)),
              std::vector<std::string>{});
}

namespace {

// A few days as the tracker recorded them: spans with keywords of one and of two categories, spans
// without, across midnight and with fractional ends whose whole seconds differ from the floored
// ends' (7.2 s is 7 s; 23:59:50.5 to 00:00:20.2 is 29 s, split 10 + 20).
struct RecordedDays {
    std::int64_t work = 0, play = 0, code = 0, mail = 0;

    explicit RecordedDays(TestApp& t) {
        work = t.add_category("Work");
        play = t.add_category("Play");
        code = t.add_keyword({"code", true, {work, play}});
        mail = t.add_keyword({"mail", false, {work}});
        generate_matcher(t.app);
        auto& db = t.db();
        record_span(db, {"code review", {}, local(2026, 6, 10, 23, 59, 30), local(2026, 6, 11, 0, 0, 45),
                         {code}, {work, play}, true});
        record_span(db, {"mail inbox", {}, local(2026, 6, 11, 10, 0, 0, 900'000'000),
                         local(2026, 6, 11, 10, 0, 8, 100'000'000), {mail}, {work}});
        record_span(db, {"notes draft", {}, local(2026, 6, 11, 23, 59, 50, 500'000'000),
                         local(2026, 6, 12, 0, 0, 20, 200'000'000), {}, {}});
        record_span(db, {"notes todo", {}, local(2026, 6, 12, 9, 0, 0, 600'000'000),
                         local(2026, 6, 12, 9, 0, 15, 100'000'000), {}, {}, true});
        record_span(db, {"music", {}, local(2026, 6, 12, 11, 0, 0), local(2026, 6, 12, 11, 5, 0), {}, {}});
    }
};

}  // namespace

TEST(RematchKeepsTime, KeywordChangesKeepEverySecond) {
    ScopedTz tz("Europe/Berlin");
    struct Case {
        const char* name;
        std::vector<std::string> changes;  // each followed by a re-match, as the interface does
        bool deletes_activities;           // the time of deleted activities stays in the totals
        // Uncategorized day totals at the end; none: every row as recorded.
        std::optional<std::vector<std::string>> uncategorized;
    };
    const Case cases[] = {
        {"add a keyword, then remove it",
         {"INSERT INTO keywords (keyword) VALUES ('notes')", "DELETE FROM keywords WHERE keyword = 'notes'"},
         false, std::nullopt},
        {"add a keyword with a category, then remove it",
         {"INSERT INTO keywords (keyword) VALUES ('notes'); INSERT INTO category_keywords "
          "SELECT c.id, k.id FROM categories c, keywords k WHERE c.name = 'Play' AND k.keyword = 'notes'",
          "DELETE FROM keywords WHERE keyword = 'notes'"},
         false, std::nullopt},
        {"disable a keyword, then enable it",
         {"UPDATE keywords SET is_disabled = 1 WHERE keyword = 'code'",
          "UPDATE keywords SET is_disabled = 0 WHERE keyword = 'code'"},
         false, std::nullopt},
        {"rename a keyword, then rename it back",
         {"UPDATE keywords SET keyword = 'notes' WHERE keyword = 'mail'",
          "UPDATE keywords SET keyword = 'mail' WHERE keyword = 'notes'"},
         false, std::nullopt},
        {"rename every keyword, then rename them back",
         {"UPDATE keywords SET keyword = keyword || 's'", "UPDATE keywords SET keyword = rtrim(keyword, 's')"},
         false, std::nullopt},
        {"delete a keyword",
         {"DELETE FROM keywords WHERE keyword = 'mail'"},
         false, std::vector<std::string>{"2026-06-11|17", "2026-06-12|333"}},
        {"unlink a keyword from its triggers",
         {"DELETE FROM trigger_keywords WHERE keyword_id = (SELECT id FROM keywords WHERE keyword = 'code'); "
          "DELETE FROM daily_keyword_reports WHERE keyword_id = (SELECT id FROM keywords WHERE keyword = 'code')"},
         false, std::vector<std::string>{"2026-06-11|10", "2026-06-12|333"}},
        {"delete the uncategorized activities, then disable a keyword",
         {"DELETE FROM triggers WHERE id IN (SELECT trigger_id FROM uncategorized_triggers)",
          "UPDATE keywords SET is_disabled = 1 WHERE keyword = 'mail'"},
         true, std::vector<std::string>{"2026-06-11|17", "2026-06-12|333"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        RecordedDays days(t);
        ASSERT_EQ(check_day_totals(t.db(), {.nothing_deleted = true}), std::vector<Difference>{});
        const auto recorded = stored_rows(t);
        for (const std::string& change : c.changes) {
            SCOPED_TRACE(change);
            t.db().execute_batch(change);
            generate_matcher(t.app);
            match_past_triggers(t.app);
            EXPECT_EQ(check_day_totals(t.db(), {.nothing_deleted = !c.deletes_activities}),
                      std::vector<Difference>{});
            const auto once = stored_rows(t);
            match_past_triggers(t.app);
            EXPECT_EQ(stored_rows(t), once) << "a second run changed the rows";
        }
        if (c.uncategorized)
            EXPECT_EQ(t.rows("SELECT date_created, seconds FROM daily_category_reports WHERE category_id = 0 "
                             "ORDER BY 1"),
                      *c.uncategorized);
        else
            EXPECT_EQ(stored_rows(t), recorded);
    }
}

// Spans recorded in Kathmandu (UTC+05:45), re-matched after the machine moved to UTC. Adding a
// keyword and removing it again must restore every total, and no second may be counted under a
// keyword and under "Uncategorized" at once. The time of a deleted activity stays on the day where
// it was recorded.
TEST(RematchKeepsTime, ZoneChangeBetweenRecordingAndRematch) {
    struct Case {
        const char* name;
        bool delete_activity;
        std::vector<std::string> uncategorized_with, uncategorized_without;  // "date|seconds"
    };
    const Case cases[] = {
        {"nothing deleted", false, {"2026-06-10|300"}, {"2026-06-09|900", "2026-06-10|1500", "2026-06-11|300"}},
        {"an activity deleted", true, {"2026-06-10|300", "2026-06-11|600"},
         {"2026-06-09|900", "2026-06-10|1200", "2026-06-11|600"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTz recorded_in("Asia/Kathmandu");
        TestApp t;
        const auto work = t.add_category("Work");
        const auto code = t.add_keyword({"code", std::nullopt, {work}});
        generate_matcher(t.app);
        std::int64_t spans = 0;  // seconds of the spans kept
        const auto record = [&](const char* title, LocalDateTime from, LocalDateTime to,
                                std::vector<std::int64_t> keywords, std::vector<std::int64_t> categories,
                                bool focused) {
            spans += std::chrono::duration_cast<std::chrono::seconds>(to.instant - from.instant).count();
            return record_span(t.db(), {title, {}, from, to, std::move(keywords), std::move(categories), focused});
        };
        // 05:30 to 05:50 in Kathmandu is 23:45 to 00:05 in UTC: one day there, two here.
        record("notes one", local(2026, 6, 10, 5, 30, 0), local(2026, 6, 10, 5, 50, 0), {}, {}, true);
        // 01:00 on the 11th in Kathmandu is 19:15 on the 10th in UTC.
        record("notes two", local(2026, 6, 11, 1, 0, 0), local(2026, 6, 11, 1, 10, 0), {}, {}, false);
        record("code", local(2026, 6, 10, 12, 0, 0), local(2026, 6, 10, 12, 30, 0), {code}, {work}, true);
        record("music", local(2026, 6, 10, 20, 0, 0), local(2026, 6, 10, 20, 5, 0), {}, {}, true);
        const auto gone =
            record("notes gone", local(2026, 6, 11, 5, 40, 0), local(2026, 6, 11, 5, 50, 0), {}, {}, false);
        std::int64_t kept = 0;
        if (c.delete_activity) {
            t.db().execute("DELETE FROM triggers WHERE id = " + std::to_string(gone));
            kept = 600;
            spans -= 600;
        }
        ASSERT_EQ(check_day_totals(t.db(), {.nothing_deleted = !c.delete_activity}), std::vector<Difference>{});

        ScopedTz rematched_in("UTC");
        const auto uncategorized = [&] {
            return t.rows("SELECT date_created, seconds FROM daily_category_reports WHERE category_id = 0 "
                          "AND seconds <> 0 ORDER BY 1");
        };
        // Every second once: under the one keyword a span is linked to, or under "Uncategorized".
        const auto all_seconds = [&] {
            return t.count("SELECT CAST((SELECT TOTAL(seconds) FROM daily_keyword_reports) + "
                           "(SELECT TOTAL(seconds) FROM daily_category_reports WHERE category_id = 0) AS INTEGER)");
        };
        struct Step {
            const char* change;
            const std::vector<std::string>& uncategorized;
            std::vector<std::vector<std::string>> rows = {};  // the stored rows after each round
        };
        Step steps[] = {{"INSERT INTO keywords (keyword) VALUES ('notes')", c.uncategorized_with},
                        {"DELETE FROM keywords WHERE keyword = 'notes'", c.uncategorized_without}};
        for (int round = 0; round < 2; ++round) {
            for (Step& step : steps) {
                SCOPED_TRACE(std::string(step.change) + ", round " + std::to_string(round));
                t.db().execute(step.change);
                generate_matcher(t.app);
                match_past_triggers(t.app);
                EXPECT_EQ(check_day_totals(t.db(), {.nothing_deleted = !c.delete_activity}),
                          std::vector<Difference>{});
                EXPECT_EQ(all_seconds(), spans + kept);
                EXPECT_EQ(uncategorized(), step.uncategorized);
                // Focus time moves onto the days of the zone it is now counted in.
                EXPECT_EQ(t.rows("SELECT date_created, seconds FROM daily_category_reports WHERE category_id = 1 "
                                 "AND seconds <> 0 ORDER BY 1"),
                          (std::vector<std::string>{"2026-06-09|900", "2026-06-10|2400"}));
                step.rows.push_back(stored_rows(t));
            }
        }
        for (const Step& step : steps) EXPECT_EQ(step.rows[1], step.rows[0]) << step.change << " again gave other totals";
    }
}
