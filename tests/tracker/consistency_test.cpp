#include "tracker/consistency.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "span_fixtures.hpp"
#include "tracker_fixtures.hpp"

using namespace orrely;
using namespace orrely::tracker;
using namespace orrely::tracker::testing;
using Kind = orrely::tracker::Difference::Kind;

namespace {

// A day as tracking leaves it: a span across midnight with a keyword of two categories, a span of
// fractional ends (1.2 s apart, stored as 1 s), a focused span, and uncategorized spans, one of
// them across midnight too.
class ConsistencyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        work_ = t_.add_category("Work");
        play_ = t_.add_category("Play");
        code_ = t_.add_keyword({"code", true, {work_, play_}});
        mail_ = t_.add_keyword({"mail", false, {work_}});
        auto& db = t_.db();
        linked_ = record_span(db, {"code",
                                   {},
                                   local(2026, 6, 10, 23, 59, 30),
                                   local(2026, 6, 11, 0, 0, 45),
                                   {code_},
                                   {work_, play_},
                                   true});
        record_span(db, {"mail",
                         {},
                         local(2026, 6, 11, 10, 0, 0, 900'000'000),
                         local(2026, 6, 11, 10, 0, 2, 100'000'000),
                         {mail_},
                         {work_}});
        uncategorized_ = record_span(
            db, {"notes", {}, local(2026, 6, 11, 23, 59, 50), local(2026, 6, 12, 0, 0, 20), {}, {}});
        record_span(db,
                    {"notes", {}, local(2026, 6, 12, 9, 0, 0), local(2026, 6, 12, 9, 0, 15), {}, {}, true});
    }

    ScopedTz tz_{"Europe/Berlin"};
    TestApp t_;
    std::int64_t work_ = 0, play_ = 0, code_ = 0, mail_ = 0, linked_ = 0, uncategorized_ = 0;
};

}  // namespace

TEST_F(ConsistencyTest, TrackedSpansAreConsistent) {
    EXPECT_EQ(check_day_totals(t_.db()), std::vector<Difference>{});
    EXPECT_EQ(check_day_totals(t_.db(), {.nothing_deleted = true}), std::vector<Difference>{});
}

TEST_F(ConsistencyTest, FindsEachKindOfDifference) {
    const auto id = [](std::int64_t v) { return std::to_string(v); };
    struct Case {
        const char* name;
        std::function<std::string()> damage;  // SQL that breaks the database in one way
        bool nothing_deleted;
        std::function<std::vector<Difference>()> expected;
    };
    const Case cases[] = {
        {"keyword total one second high",
         [&] {
             return "UPDATE daily_keyword_reports SET seconds = seconds + 1 WHERE keyword_id = " + id(code_) +
                    " AND date_created = '2026-06-11'";
         },
         false,
         [&] {
             return std::vector<Difference>{{Kind::keyword_day, code_, "2026-06-11", 46, 45}};
         }},
        {"category total missing",
         [&] {
             return "DELETE FROM daily_category_reports WHERE category_id = " + id(play_) +
                    " AND date_created = '2026-06-10'";
         },
         false,
         [&] {
             return std::vector<Difference>{{Kind::category_day, play_, "2026-06-10", 0, 30}};
         }},
        {"uncategorized total short",
         [] {
             return "UPDATE daily_category_reports SET seconds = 9 WHERE category_id = 0 AND date_created = "
                    "'2026-06-11'";
         },
         false,
         [] {
             return std::vector<Difference>{{Kind::category_day, 0, "2026-06-11", 9, 10}};
         }},
        // The time of deleted activities stays in the totals: only an exact comparison reports it.
        {"uncategorized total high, deletions allowed",
         [] {
             return "UPDATE daily_category_reports SET seconds = 99 WHERE category_id = 0 AND date_created = "
                    "'2026-06-12'";
         },
         false, [] { return std::vector<Difference>{}; }},
        {"uncategorized total high, nothing deleted",
         [] {
             return "UPDATE daily_category_reports SET seconds = 99 WHERE category_id = 0 AND date_created = "
                    "'2026-06-12'";
         },
         true,
         [] {
             return std::vector<Difference>{{Kind::category_day, 0, "2026-06-12", 99, 35}};
         }},
        // Focus is recomputed from focused_triggers, like "Uncategorized" from its list.
        {"focus total changed",
         [] { return "UPDATE daily_category_reports SET seconds = 1 WHERE category_id = 1"; }, true,
         [] {
             return std::vector<Difference>{{Kind::category_day, 1, "2026-06-10", 1, 30},
                                            {Kind::category_day, 1, "2026-06-11", 1, 45},
                                            {Kind::category_day, 1, "2026-06-12", 1, 15}};
         }},
        {"focus total high, deletions allowed",
         [] { return "UPDATE daily_category_reports SET seconds = 99 WHERE category_id = 1"; }, false,
         [] { return std::vector<Difference>{}; }},
        {"trigger lost its focus mark",
         [&] { return "DELETE FROM focused_triggers WHERE trigger_id = " + id(linked_); }, true,
         [] {
             return std::vector<Difference>{{Kind::category_day, 1, "2026-06-10", 30, 0},
                                            {Kind::category_day, 1, "2026-06-11", 45, 0}};
         }},
        // A keyword linked to a reserved category: the tracker added its spans to that total too.
        {"focus time of a keyword linked to Focus",
         [&] {
             return "UPDATE daily_category_reports SET seconds = seconds + 30 WHERE category_id = 1 AND "
                    "date_created = '2026-06-10'";
         },
         true,
         [] { return std::vector<Difference>{{Kind::category_day, 1, "2026-06-10", 60, 30}}; }},
        // A span 50 minutes long backwards, listed as uncategorized: it adds nothing, not -3000 s.
        {"span that ends before it starts counts 0 s",
         [] {
             return "INSERT INTO triggers (id, title, executable_name, date_from, date_to) VALUES (900, "
                    "'back', 'App', '2026-06-12 10:00:00+00:00', '2026-06-12 09:10:00+00:00'); "
                    "INSERT INTO uncategorized_triggers VALUES (900);";
         },
         true, [] { return std::vector<Difference>{}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t_.db().execute("SAVEPOINT damage");
        t_.db().execute_batch(c.damage());
        EXPECT_EQ(check_day_totals(t_.db(), {.nothing_deleted = c.nothing_deleted}), c.expected());
        t_.db().execute("ROLLBACK TO damage");
        t_.db().execute("RELEASE damage");
    }
}

TEST_F(ConsistencyTest, DescribesDifferencesReadably) {
    EXPECT_EQ(describe({Kind::category_day, 4, "2026-06-11", 75, 45}),
              "category 4 on 2026-06-11: stored 75 s, recomputed 45 s");
    EXPECT_EQ(describe({Kind::unaccounted, 7, "", 0, 0}),
              "trigger 7 is neither linked to a keyword nor uncategorized");
}
