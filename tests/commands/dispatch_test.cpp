#include <atomic>
#include <set>
#include <thread>

#include "command_fixture.hpp"
#include "common/panic.hpp"

namespace orrely::test {
namespace {

class DispatchTest : public CommandTest {};

TEST_F(DispatchTest, KnowsExactlyTheThirtySevenNames) {
    const auto& names = command_names();
    EXPECT_EQ(names.size(), 37u);
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 37u);
    for (auto name : names) EXPECT_TRUE(is_command_name(name)) << name;
}

TEST_F(DispatchTest, UnknownAndMisspelledNamesAreNotFound) {
    for (std::string name :
         {"SELECT_KEYWORDS", "select_keywords ", "select_keyword", "", "plugin:store|get"}) {
        Answer a = call(name);
        EXPECT_FALSE(a.ok) << name;
        EXPECT_EQ(a.value, Json("Command " + name + " not found"));
    }
}

TEST_F(DispatchTest, ArgumentObjectMayBeMissingOrCarryExtraKeys) {
    EXPECT_TRUE(call("select_keywords", nlohmann::json()).ok);
    EXPECT_TRUE(call("select_keywords", nlohmann::json::array()).ok);
    std::int64_t id = count("SELECT MIN(id) FROM keywords");
    Json plain = ok("select_keyword_by_id", {{"keywordId", id}});
    Json extra = ok("select_keyword_by_id", {{"keywordId", id}, {"extra", true}});
    EXPECT_EQ(plain, extra);
}

struct ArgCase {
    std::string command;
    nlohmann::json args;
    std::string error;
};

TEST_F(DispatchTest, ArgumentErrorsNameTheKeyTheCommandAndTheReason) {
    const std::string kw = "invalid args `keywordId` for command `select_keyword_by_id`: ";
    const std::vector<ArgCase> cases = {
        {"select_keyword_by_id", nlohmann::json::object(),
         kw + "command select_keyword_by_id missing required key keywordId"},
        {"select_keyword_by_id", {{"keywordId", "5"}}, kw + "invalid type: string \"5\", expected i64"},
        {"select_keyword_by_id", {{"keywordId", nullptr}}, kw + "invalid type: null, expected i64"},
        {"select_keyword_by_id",
         {{"keywordId", 1.5}},
         kw + "invalid type: floating point `1.5`, expected i64"},
        {"select_keyword_by_id", {{"keywordId", true}}, kw + "invalid type: boolean `true`, expected i64"},
        {"select_keyword_by_id",
         {{"keywordId", 18446744073709551615ull}},
         kw + "invalid value: integer `18446744073709551615`, expected i64"},
        {"select_keyword_by_id",
         {{"keywordId", nlohmann::json::array()}},
         kw + "invalid type: sequence, expected i64"},
        {"insert_category_keyword",
         {{"categoryId", 2}, {"keyword", "k"}, {"isProductive", "yes"}},
         "invalid args `isProductive` for command `insert_category_keyword`: invalid type: string \"yes\", "
         "expected a "
         "boolean"},
        {"insert_category",
         {{"categoryName", 5}},
         "invalid args `categoryName` for command `insert_category`: invalid type: integer `5`, expected a "
         "string"},
        {"select_timeline_triggers",
         {{"from", "2026-12-14"}, {"to", "2026-12-14T00:00:00Z"}},
         "invalid args `from` for command `select_timeline_triggers`: premature end of input"},
        {"select_timeline_triggers",
         {{"from", "2026-12-14T00:00:00Z"}, {"to", 5}},
         "invalid args `to` for command `select_timeline_triggers`: invalid type: integer `5`, expected an "
         "RFC 3339 "
         "formatted date and time string"},
        {"select_timeline_triggers",
         {{"from", "yesterday"}, {"to", "also bad"}},
         "invalid args `from` for command `select_timeline_triggers`: input contains invalid characters"},
        {"select_timeline_triggers",
         {{"from", "9999-12-31T23:59:59Z"}, {"to", "2026-12-14T00:00:00Z"}},
         "invalid args `from` for command `select_timeline_triggers`: date is outside the supported range "
         "(years 1678 to 2261)"},
        {"select_daily_keyword_reports",
         {{"from", "2026-12-14T00:00:00Z"}, {"to", "1500-01-01T00:00:00Z"}},
         "invalid args `to` for command `select_daily_keyword_reports`: date is outside the supported range "
         "(years 1678 to 2261)"},
        {"set_is_data_collection_enabled",
         {{"isEnabled", 1}},
         "invalid args `isEnabled` for command `set_is_data_collection_enabled`: invalid type: integer `1`, "
         "expected a "
         "boolean"},
        {"update_categories",
         {{"categories", "x"}},
         "invalid args `categories` for command `update_categories`: invalid type: string \"x\", expected a "
         "sequence"},
        {"select_triggers_with_pagination",
         {{"from", "2026-12-14T00:00:00Z"}, {"to", "2026-12-14T23:59:59Z"}, {"currentPage", 1}, {"limit", 0}},
         "invalid args `limit` for command `select_triggers_with_pagination`: invalid value: integer `0`, "
         "expected a "
         "limit of at least 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.error) << c.args.dump();
}

TEST_F(DispatchTest, TheFirstBadArgumentInDeclaredOrderIsReported) {
    // "id" comes before "from" and "to" for the single-total commands.
    EXPECT_EQ(
        err("select_keyword_reports", {{"from", 1}, {"to", 2}}),
        "invalid args `id` for command `select_keyword_reports`: command select_keyword_reports missing "
        "required key id");
}

TEST_F(DispatchTest, ArgumentErrorsLeaveTheDatabaseUntouched) {
    std::int64_t before = count("SELECT COUNT(*) FROM categories");
    err("insert_category", {{"categoryName", nullptr}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM categories"), before);
}

TEST_F(DispatchTest, NullOrAbsentOptionalArgumentsMeanNone) {
    clear_vocabulary();
    add_category("Work");
    EXPECT_EQ(ok("select_categories", {{"search", nullptr}}).size(), 1u);
    EXPECT_EQ(ok("select_categories").size(), 1u);
    EXPECT_EQ(ok("select_category_triggers_with_pagination",
                 {{"categoryId", nullptr}, {"currentPage", 1}, {"limit", 17}}),
              Json::array({0, Json::array()}));
    EXPECT_EQ(ok("select_category_triggers_with_pagination", {{"currentPage", 1}, {"limit", 17}}),
              Json::array({0, Json::array()}));
}

TEST_F(DispatchTest, ActingCommandsAnswerNullAndFailuresAreBareStrings) {
    std::int64_t id = add_category("Temporary");
    EXPECT_EQ(ok("delete_category", {{"categoryId", id}}), Json(nullptr));
    EXPECT_EQ(err("select_category_by_id", {{"id", 999999}}), "Query returned no rows");
}

TEST_F(DispatchTest, ACommandThatPanicsIsStillAnsweredOnce) {
    set_panic_hook([](const PanicInfo&) {});  // the expected panics stay out of the output
    catch_panic([&] {
        auto held = state_->db.lock();
        panic("poisons db");
    });
    EXPECT_EQ(err("select_keywords"), "Command select_keywords panicked");
    set_panic_hook(nullptr);
}

TEST_F(DispatchTest, ManyCallsInFlightAreEachAnsweredOnceWhileAnotherThreadWrites) {
    clear_vocabulary();
    std::int64_t keyword = add_keyword("docs", true);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        Instant t = utc("2026-12-14T08:00:00Z");
        while (!stop.load()) {
            std::int64_t id = add_trigger(t, t + std::chrono::seconds(30));
            link_trigger(id, keyword);
            t += std::chrono::seconds(30);
        }
    });

    constexpr int kCalls = 200;
    std::vector<std::atomic<int>> answers(kCalls);
    std::atomic<int> failures{0};
    std::vector<std::future<void>> done;
    std::vector<std::shared_ptr<std::promise<void>>> promises;
    const char* names[] = {"select_timeline_triggers", "select_daily_productivity_reports",
                           "select_triggers_with_pagination", "select_keywords",
                           "select_daily_keyword_reports"};
    nlohmann::json range = {
        {"from", "2026-12-14T00:00:00Z"}, {"to", "2026-12-14T23:59:59Z"}, {"currentPage", 1}, {"limit", 17}};
    for (int i = 0; i < kCalls; ++i) {
        auto p = std::make_shared<std::promise<void>>();
        done.push_back(p->get_future());
        promises.push_back(p);
        dispatch_command(app_, names[i % 5], range, [&, i, p](bool ok, Json) {
            if (!ok) ++failures;
            if (++answers[i] == 1) p->set_value();
        });
    }
    for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    stop = true;
    writer.join();
    // Give a late duplicate answer no room to hide: every call is answered exactly once.
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[i].load(), 1) << i;
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace orrely::test
