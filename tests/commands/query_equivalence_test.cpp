// The commands read a year of history through extra indexes and rephrased statements; they must
// answer exactly what the plain statements answer. A small database holds the awkward cases: spans
// on the range ends and a fraction past them, spans that end before they start (also across the
// range's end), ids out of time order, several links per span (two of them in one category), links
// to spans that do not exist and to ids that are null or no number, report rows of a missing keyword and a missing category. The plain statements run on a copy
// without the extra indexes; the commands on the database as the application opens it.
#include <algorithm>
#include <tuple>

#include "command_fixture.hpp"
#include "commands/span_queries.hpp"

namespace orrely::test {
namespace {

constexpr const char* kArrange = R"sql(
PRAGMA foreign_keys = OFF;
DELETE FROM category_keywords; DELETE FROM keywords; DELETE FROM categories WHERE id > 1;
INSERT INTO categories(id, name) VALUES (2, 'Work'), (3, 'Play'), (4, 'Idle');
INSERT INTO keywords(id, keyword, is_productive) VALUES (1, 'alpha', 1), (2, 'beta', 0), (3, 'gamma', NULL),
  (4, 'delta', 1);
INSERT INTO category_keywords(category_id, keyword_id) VALUES (2, 1), (2, 2), (3, 2), (3, 3);
INSERT INTO triggers(id, title, date_from, date_to) VALUES
  (1, 'starts at from', '2026-12-14 00:00:00+00:00', '2026-12-14 00:10:00+00:00'),
  (2, 'starts early', '2026-12-13 23:59:59+00:00', '2026-12-14 00:05:00+00:00'),
  (3, 'two links', '2026-12-14 08:00:00.250+00:00', '2026-12-14 08:30:00+00:00'),
  (4, 'reversed inside', '2026-12-14 09:00:00+00:00', '2026-12-14 08:59:00+00:00'),
  (5, 'reversed across the end', '2026-12-15 00:00:30+00:00', '2026-12-14 23:59:00+00:00'),
  (6, 'ends at to', '2026-12-14 23:59:00+00:00', '2026-12-14 23:59:59+00:00'),
  (7, 'ends a fraction late', '2026-12-14 23:59:30+00:00', '2026-12-14 23:59:59.500+00:00'),
  (8, 'stored late', '2026-12-14 07:00:00+00:00', '2026-12-14 07:20:00+00:00'),
  (9, 'day before', '2026-12-13 10:00:00+00:00', '2026-12-13 11:00:00+00:00'),
  (10, 'ends late', '2026-12-14 23:59:58+00:00', '2026-12-15 00:00:01+00:00'),
  (11, 'reversed before', '2026-12-13 22:00:00+00:00', '2026-12-13 21:00:00+00:00'),
  (12, 'a', '2026-12-14 10:00:00+00:00', '2026-12-14 10:30:00+00:00'),
  (13, 'b', '2026-12-14 11:00:00+00:00', '2026-12-14 11:30:00.125+00:00'),
  (14, 'c', '2026-12-14 12:00:00+00:00', '2026-12-14 12:30:00+00:00'),
  (15, 'd', '2026-12-14 13:00:00+00:00', '2026-12-14 13:30:00+00:00'),
  (16, 'e', '2026-12-14 14:00:00+00:00', '2026-12-14 14:30:00+00:00'),
  (17, 'f', '2026-12-14 15:00:00+00:00', '2026-12-14 15:30:00+00:00'),
  (18, 'g', '2026-12-14 16:00:00+00:00', '2026-12-14 16:30:00+00:00'),
  (19, 'reversed by a day', '2026-12-14 13:00:00+00:00', '2026-12-13 11:00:00+00:00');
INSERT INTO trigger_keywords(keyword_id, trigger_id) VALUES (1, 1), (2, 2), (1, 3), (3, 3), (2, 4), (2, 8),
  (4, 8), (3, 9), (1, 10), (1, 12), (2, 13), (3, 15), (4, 16), (1, 17), (2, 18), (3, 19), (1, 99), (2, 98),
  (1, 4), (1, 'x'), (2, 'x'), (1, NULL);
INSERT INTO focused_triggers(trigger_id) VALUES (3), (6), (12);
INSERT INTO uncategorized_triggers(trigger_id) VALUES (5), (6), (7), (11), (14);
INSERT INTO daily_keyword_reports(keyword_id, seconds, date_created) VALUES (1, 100, '2026-12-13'),
  (1, 250, '2026-12-14'), (2, 40, '2026-12-14'), (3, 77, '2026-12-14'), (4, 500, '2026-12-15'),
  (2, 33, '2026-12-15'), (77, 999, '2026-12-14'), (3, 12, '2026-12-16');
INSERT INTO daily_category_reports(category_id, seconds, date_created) VALUES (0, 60, '2026-12-14'),
  (1, 30, '2026-12-14'), (2, 290, '2026-12-14'), (3, 117, '2026-12-14'), (99, 5, '2026-12-14'),
  (2, 533, '2026-12-15'), (0, 7, '2026-12-15');
PRAGMA foreign_keys = ON;
)sql";

constexpr const char* kTriggerColumns =
    "triggers.title, triggers.url, triggers.bundle_identifier, triggers.executable_name, triggers.date_from, "
    "triggers.date_to";

struct Range {
    const char* from;
    const char* to;
};

// Spans: the whole day, a part of it, the day before, a day without spans, a "from" after "to".
const Range kSpanRanges[] = {
    {"2026-12-14T00:00:00Z", "2026-12-14T23:59:59Z"}, {"2026-12-14T07:00:00.000Z", "2026-12-14T09:00:00.000Z"},
    {"2026-12-13T00:00:00Z", "2026-12-13T23:59:59Z"}, {"2026-12-20T00:00:00Z", "2026-12-20T23:59:59Z"},
    {"2026-12-14T12:00:00Z", "2026-12-13T12:00:00Z"},
};

class QueryEquivalenceTest : public CommandTest {
  protected:
    void SetUp() override {
        exec(kArrange);
        plain_.execute_batch(kArrange);
    }

    // Ids of a statement's rows (first column), in order.
    static std::vector<std::int64_t> ids_of(storage::Statement& st) {
        std::vector<std::int64_t> ids;
        while (st.step()) ids.push_back(st.get_i64(0));
        return ids;
    }
    static std::vector<std::int64_t> ids_of(const Json& list) {
        std::vector<std::int64_t> ids;
        for (const auto& t : list) ids.push_back(t["id"].get<std::int64_t>());
        return ids;
    }
    static std::vector<std::int64_t> keyword_ids(const Json& trigger) {
        std::vector<std::int64_t> ids = ids_of(trigger["keywords"]);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::vector<std::int64_t> plain_keyword_ids(std::int64_t trigger) {
        auto st = plain_.prepare(
            "SELECT trigger_keywords.keyword_id, keywords.keyword, keywords.check_in_title, keywords.check_in_url, "
            "keywords.check_in_executable_name, keywords.is_productive, keywords.is_disabled "
            "FROM trigger_keywords LEFT JOIN keywords ON trigger_keywords.keyword_id = keywords.id "
            "WHERE trigger_keywords.trigger_id = ?1");
        st.bind(1, trigger);
        std::vector<std::int64_t> ids = ids_of(st);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static std::int64_t pages_of(std::int64_t count, std::int64_t limit) { return (count + limit - 1) / limit; }

    // Pages 1 to one past the last of a ranged page command, against the plain count and page statements.
    void compare_range_pages(const std::string& command, const Range& r, const std::string& count_sql,
                             const std::string& page_sql, bool with_keywords) {
        const std::string from = format_stored_utc(utc(r.from)), to = format_stored_utc(utc(r.to));
        auto count_st = plain_.prepare(count_sql);
        count_st.bind(1, from).bind(2, to);
        ASSERT_TRUE(count_st.step());
        const std::int64_t limit = 3, pages = pages_of(count_st.get_i64(0), limit);
        for (std::int64_t page = 1; page <= pages + 1; ++page) {
            SCOPED_TRACE(command + " " + r.from + " to " + r.to + ", page " + std::to_string(page));
            Json answer = ok(command, {{"from", r.from}, {"to", r.to}, {"currentPage", page}, {"limit", limit}});
            EXPECT_EQ(answer[0], pages);
            auto page_st = plain_.prepare(page_sql);
            page_st.bind(1, from).bind(2, to).bind(3, limit).bind(4, (page - 1) * limit);
            ASSERT_EQ(ids_of(answer[1]), ids_of(page_st));
            for (const auto& t : answer[1]) {
                const std::int64_t id = t["id"].get<std::int64_t>();
                EXPECT_EQ(keyword_ids(t), with_keywords ? plain_keyword_ids(id) : std::vector<std::int64_t>{})
                    << "trigger " << id;
            }
        }
    }

    storage::Connection plain_ = fresh_test_database();
};

TEST_F(QueryEquivalenceTest, TimelineRowsAreThoseOfThePlainJoin) {
    using Row = std::tuple<std::string, std::string, bool, std::optional<bool>>;
    auto rows = [](storage::Statement& st) {
        std::vector<Row> out;
        while (st.step()) out.emplace_back(st.get_text(0), st.get_text(1), !st.is_null(2) && st.get_i64(2) != 0,
                                           st.get_opt_bool(3));
        return out;
    };
    for (const Range& r : kSpanRanges) {
        SCOPED_TRACE(std::string(r.from) + " to " + r.to);
        const std::string from = format_stored_utc(utc(r.from)), to = format_stored_utc(utc(r.to));
        auto plain = plain_.prepare(
            "SELECT date_from, date_to, focused_triggers.trigger_id, keywords.is_productive FROM triggers "
            "LEFT JOIN focused_triggers ON triggers.id = focused_triggers.trigger_id "
            "LEFT JOIN trigger_keywords ON trigger_keywords.trigger_id = triggers.id "
            "LEFT JOIN keywords ON keywords.id = trigger_keywords.keyword_id "
            "WHERE date_from >= ?1 AND date_to <= ?2");
        plain.bind(1, from).bind(2, to);
        auto db = state_->db.lock();
        auto ours = db->prepare(commands::timeline_rows_statement());
        ours.bind(1, from).bind(2, to);
        EXPECT_EQ(rows(ours), rows(plain));
    }
}

TEST_F(QueryEquivalenceTest, DayPagesAreThoseOfThePlainStatements) {
    for (const Range& r : kSpanRanges) {
        compare_range_pages("select_triggers_with_pagination", r,
                            "SELECT COUNT(*) FROM triggers WHERE date_from >= ?1 AND date_to <= ?2",
                            std::string("SELECT triggers.id, ") + kTriggerColumns +
                                " FROM triggers WHERE date_from >= ?1 AND date_to <= ?2 "
                                "ORDER BY id DESC LIMIT ?3 OFFSET ?4",
                            true);
        compare_range_pages("select_uncategorized_triggers_with_pagination", r,
                            "SELECT COUNT(uncategorized_triggers.trigger_id) FROM uncategorized_triggers "
                            "INNER JOIN triggers ON triggers.id = uncategorized_triggers.trigger_id "
                            "WHERE date_from >= ?1 AND date_to <= ?2",
                            std::string("SELECT triggers.id, ") + kTriggerColumns +
                                " FROM uncategorized_triggers "
                                "INNER JOIN triggers ON triggers.id = uncategorized_triggers.trigger_id "
                                "WHERE date_from >= ?1 AND date_to <= ?2 "
                                "ORDER BY uncategorized_triggers.trigger_id DESC LIMIT ?3 OFFSET ?4",
                            false);
    }
    EXPECT_EQ(ok("select_all_uncategorized_triggers_with_pagination", {{"currentPage", 1}, {"limit", 100}})[0],
              plain_.query_i64("SELECT COUNT(trigger_id) FROM uncategorized_triggers"));
}

TEST_F(QueryEquivalenceTest, CategoryPagesAreThoseOfThePlainStatements) {
    // A limit of 13 makes a count one too high (a repeated id counted twice) show in the pages.
    for (std::int64_t limit : {2, 13}) {
        for (std::int64_t category : {2, 3, 4}) {
            auto count_st = plain_.prepare(
                "SELECT COUNT(DISTINCT trigger_keywords.trigger_id) FROM trigger_keywords "
                "INNER JOIN category_keywords ON category_keywords.keyword_id = trigger_keywords.keyword_id "
                "WHERE category_keywords.category_id = ?1");
            count_st.bind(1, category);
            ASSERT_TRUE(count_st.step());
            const std::int64_t pages = pages_of(count_st.get_i64(0), limit);
            for (std::int64_t page = 0; page <= pages + 1; ++page) {
                SCOPED_TRACE("category " + std::to_string(category) + ", limit " + std::to_string(limit) +
                             ", page " + std::to_string(page));
                Json answer = ok("select_category_triggers_with_pagination",
                                 {{"categoryId", category}, {"currentPage", page}, {"limit", limit}});
                EXPECT_EQ(answer[0], pages);
                auto page_st = plain_.prepare(
                    "SELECT DISTINCT trigger_keywords.trigger_id FROM trigger_keywords "
                    "INNER JOIN triggers ON triggers.id = trigger_keywords.trigger_id "
                    "INNER JOIN category_keywords ON category_keywords.keyword_id = trigger_keywords.keyword_id "
                    "WHERE category_keywords.category_id = ?1 "
                    "ORDER BY trigger_keywords.trigger_id DESC LIMIT ?2 OFFSET ?3");
                page_st.bind(1, category).bind(2, limit).bind(3, (page - 1) * limit);
                ASSERT_EQ(ids_of(answer[1]), ids_of(page_st));
                for (const auto& t : answer[1])
                    EXPECT_EQ(keyword_ids(t), plain_keyword_ids(t["id"].get<std::int64_t>()));
            }
        }
    }
}

TEST_F(QueryEquivalenceTest, KeywordTotalsAreThoseOfThePlainStatements) {
    const Range days[] = {{"2026-12-14T00:00:00Z", "2026-12-14T23:59:59Z"},
                          {"2026-12-13T00:00:00Z", "2026-12-15T23:59:59Z"},
                          {"2026-12-01T00:00:00Z", "2026-12-31T23:59:59Z"},
                          {"2026-12-20T00:00:00Z", "2026-12-20T23:59:59Z"},
                          {"2026-12-15T00:00:00Z", "2026-12-14T23:59:59Z"}};
    for (const Range& r : days) {
        SCOPED_TRACE(std::string(r.from) + " to " + r.to);
        const std::string first = std::string(r.from).substr(0, 10), last = std::string(r.to).substr(0, 10);

        auto list = plain_.prepare(
            "SELECT daily_keyword_reports.keyword_id, keywords.keyword, keywords.is_productive, "
            "SUM(daily_keyword_reports.seconds) AS seconds "
            "FROM daily_keyword_reports INNER JOIN keywords ON keywords.id = daily_keyword_reports.keyword_id "
            "WHERE date_created >= ?1 AND date_created <= ?2 GROUP BY keyword_id ORDER BY seconds DESC");
        list.bind(1, first).bind(2, last);
        Json expected = Json::array();
        while (list.step())
            expected.push_back({{"id", list.get_i64(0)},
                                {"keyword", list.get_text(1)},
                                {"isProductive", list.is_null(2) ? Json(nullptr) : Json(list.get_i64(2) != 0)},
                                {"seconds", list.get_i64(3)}});
        EXPECT_EQ(ok("select_daily_keyword_reports", {{"from", r.from}, {"to", r.to}}), expected);

        auto rows = plain_.prepare(
            "SELECT daily_keyword_reports.seconds, keywords.is_productive "
            "FROM daily_keyword_reports INNER JOIN keywords ON keywords.id = daily_keyword_reports.keyword_id "
            "WHERE date_created >= ?1 AND date_created <= ?2");
        rows.bind(1, first).bind(2, last);
        std::int64_t productive = 0, unproductive = 0, neutral = 0;
        while (rows.step()) {
            std::optional<bool> p = rows.get_opt_bool(1);
            (!p ? neutral : *p ? productive : unproductive) += rows.get_i64(0);
        }
        auto uncategorized = plain_.prepare(
            "SELECT COALESCE(SUM(seconds), 0) FROM daily_category_reports "
            "WHERE category_id = 0 AND date_created >= ?1 AND date_created <= ?2");
        uncategorized.bind(1, first).bind(2, last);
        ASSERT_TRUE(uncategorized.step());
        neutral += uncategorized.get_i64(0);
        Json report = ok("select_daily_productivity_reports", {{"from", r.from}, {"to", r.to}});
        EXPECT_EQ(report["productiveSeconds"], productive);
        EXPECT_EQ(report["unproductiveSeconds"], unproductive);
        EXPECT_EQ(report["neutralSeconds"], neutral);
    }
}

}  // namespace
}  // namespace orrely::test
