#include "exchange/data_collection.hpp"

#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "support/test_db.hpp"

using namespace orrely;
using namespace std::chrono;

namespace {

class UsageUpload : public ::testing::Test {
protected:
    void SetUp() override {
        app.manage(std::make_shared<AppState>(fresh_test_database()));
        app.app_state().data_collection_enabled.store(true);
        options.base_url = server.base();
        options.sleep = [](seconds) {};
        options.now = [this] { return now; };
        auto db = app.app_state().db.lock();
        keyword_id = db->query_i64("SELECT keyword_id FROM category_keywords ORDER BY keyword_id LIMIT 1");
    }

    // Adds n triggers with titles, each matched to one keyword of one category (one row each).
    void add_matched_triggers(int n, const char* title = "Editing main.cpp") {
        auto db = app.app_state().db.lock();
        auto ins = db->prepare(
            "INSERT INTO triggers (title, executable_name, date_from, date_to) VALUES (?1, 'Code', "
            "'2026-12-17 08:00:00+00:00', '2026-12-17 08:01:00+00:00')");
        auto link = db->prepare("INSERT INTO trigger_keywords (keyword_id, trigger_id) VALUES (?1, ?2)");
        for (int i = 0; i < n; ++i) {
            ins.reset();
            ins.bind(1, title);
            ins.run();
            link.reset();
            link.bind(1, keyword_id).bind(2, db->last_insert_rowid());
            link.run();
        }
    }
    void record_upload(const std::string& when, std::int64_t last_row_id) {
        auto db = app.app_state().db.lock();
        auto st = db->prepare("INSERT INTO data_collection (date_time, last_row_id, rows_sent) VALUES (?1, ?2, 1)");
        st.bind(1, when).bind(2, last_row_id);
        st.run();
    }
    std::int64_t count(const std::string& sql) { return app.app_state().db.lock()->query_i64(sql); }

    LoopbackServer server;
    AppHandle app;
    exchange::ExchangeOptions options;
    data_collection::RefusalBackoff backoff;
    Instant now = sys_days(2026y / 12 / 17) + 12h;
    std::int64_t keyword_id = 0;
};

}  // namespace

TEST_F(UsageUpload, OffTouchesNothing) {
    app.app_state().data_collection_enabled.store(false);
    add_matched_triggers(150);
    EXPECT_EQ(data_collection::upload_pass(app, options, backoff), seconds(3600));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UsageUpload, WaitsForAHundredRows) {
    server.answer("/data/collect", {200, ""});
    add_matched_triggers(99);
    EXPECT_EQ(data_collection::upload_pass(app, options, backoff), seconds(600));
    EXPECT_TRUE(server.requests().empty());
    add_matched_triggers(1);
    EXPECT_EQ(data_collection::upload_pass(app, options, backoff), seconds(0));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].content_type, "application/json");
    EXPECT_EQ(count("SELECT rows_sent FROM data_collection"), 100);
    EXPECT_EQ(count("SELECT last_row_id FROM data_collection"), count("SELECT MAX(id) FROM triggers"));
    // The next pass finds an upload younger than a day.
    EXPECT_EQ(data_collection::upload_pass(app, options, backoff), seconds(3600));
}

TEST_F(UsageUpload, DayBoundaryAndClockSetBack) {
    server.answer("/data/collect", {200, ""});
    add_matched_triggers(120);
    struct Case {
        seconds age;
        seconds wait;
    } cases[] = {{seconds(86399), seconds(3600)}, {seconds(-3600), seconds(3600)}, {seconds(86400), seconds(0)}};
    for (const auto& c : cases) {
        auto db_clear = [&] { app.app_state().db.lock()->execute("DELETE FROM data_collection"); };
        db_clear();
        record_upload(format_stored_utc(now - c.age).substr(0, 19), 0);
        EXPECT_EQ(data_collection::upload_pass(app, options, backoff), c.wait) << c.age.count();
    }
}

TEST_F(UsageUpload, StartsAfterTheLastUploadedTrigger) {
    server.answer("/data/collect", {200, ""});
    add_matched_triggers(150);
    std::int64_t cut = count("SELECT MAX(id) FROM triggers");
    record_upload("2026-12-01 00:00:00", cut);
    add_matched_triggers(99);
    EXPECT_EQ(data_collection::upload_pass(app, options, backoff), seconds(600));
    add_matched_triggers(1);
    EXPECT_EQ(data_collection::upload_pass(app, options, backoff), seconds(0));
    EXPECT_EQ(count("SELECT rows_sent FROM data_collection ORDER BY id DESC LIMIT 1"), 100);
}

TEST_F(UsageUpload, RefusalSendsTheSameRowsAgainAfterAGrowingWait) {
    server.answer("/data/collect", {503, "busy"});
    add_matched_triggers(100, "Say \"hi\" — 東京");
    // A minute, doubling up to the hour.
    for (int wait : {60, 120, 240, 480, 960, 1920, 3600, 3600})
        EXPECT_EQ(data_collection::upload_pass(app, options, backoff), seconds(wait));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 8u);
    EXPECT_EQ(requests[0].body, requests[7].body);
    EXPECT_NE(requests[0].body.find(R"("text":"Say \"hi\" — 東京")"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_collection"), 0);

    // An accepted upload starts the waits over.
    server.answer("/data/collect", {200, ""});
    EXPECT_EQ(data_collection::upload_pass(app, options, backoff), seconds(0));
    server.answer("/data/collect", {503, "busy"});
    app.app_state().db.lock()->execute("DELETE FROM data_collection");
    EXPECT_EQ(data_collection::upload_pass(app, options, backoff), seconds(60));
}

TEST_F(UsageUpload, AFailingServerIsAskedOnlyTwiceInAMinute) {
    server.answer("/data/collect", {503, "busy"});
    add_matched_triggers(100);
    struct MinuteOver {};
    seconds slept{0};
    options.sleep = [&](seconds s) {
        slept += s;
        if (slept > seconds(60)) throw MinuteOver{};
    };
    EXPECT_THROW(data_collection::init(app, options), MinuteOver);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(UsageUpload, ALongUploadOverASlowLineCompletes) {
    server.answer("/data/collect", {200, ""});
    add_matched_triggers(2000, "A long window title of a document edited for most of a working day, "
                               "with its path /home/user/projects/orrely/reports/2026/q4 and more");
    // About 300 KB at 100 KB/s: three times longer than the total limit of a small request.
    options.timeouts.total = milliseconds(1000);
    options.timeouts.max_send_bytes_per_second = 100'000;
    EXPECT_EQ(data_collection::upload_pass(app, options, backoff), seconds(0));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_GT(server.requests()[0].body.size(), 250'000u);
    EXPECT_EQ(count("SELECT rows_sent FROM data_collection"), 2000);
}

TEST_F(UsageUpload, UntitledAndUnmatchedTriggersAreNeverSent) {
    add_matched_triggers(100);
    {
        auto db = app.app_state().db.lock();
        db->execute("UPDATE triggers SET title = NULL WHERE id = (SELECT MIN(id) FROM triggers)");
        db->execute(
            "INSERT INTO triggers (title, executable_name, date_from, date_to) VALUES ('unmatched', 'X', "
            "'2026-12-17 08:00:00+00:00', '2026-12-17 08:01:00+00:00')");
    }
    EXPECT_EQ(data_collection::upload_pass(app, options, backoff), seconds(600));
}

TEST_F(UsageUpload, UnreachableServerEndsTheLoop) {
    options.base_url = "http://127.0.0.1:1/";
    add_matched_triggers(100);
    EXPECT_THROW(data_collection::upload_pass(app, options, backoff), NetworkError);
}
