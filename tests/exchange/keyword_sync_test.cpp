#include "exchange/keyword_sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "exchange/formats.hpp"
#include "loopback_server.hpp"
#include "state/database.hpp"
#include "support/test_db.hpp"
#include "tracker/generate_matcher.hpp"

using namespace orrely;
using namespace orrely::exchange;

namespace {

std::string stats(int p, int u, int n, std::vector<std::string> cats = {}, bool title = true, bool url = false,
                  bool exe = true) {
    std::string c = "[";
    for (size_t i = 0; i < cats.size(); ++i) c += (i ? ",\"" : "\"") + cats[i] + "\"";
    c += "]";
    return "{\"productive_votes\":" + std::to_string(p) + ",\"unproductive_votes\":" + std::to_string(u) +
           ",\"neutral_votes\":" + std::to_string(n) + ",\"check_in_title\":" + (title ? "true" : "false") +
           ",\"check_in_url\":" + (url ? "true" : "false") + ",\"check_in_executable_name\":" +
           (exe ? "true" : "false") + ",\"categories\":" + c + "}";
}

class KeywordSync : public ::testing::Test {
protected:
    void SetUp() override {
        app.manage(std::make_shared<AppState>(fresh_test_database()));
        {
            // Start from a database where every seeded keyword is already submitted, with the
            // indexes the application creates when it opens its database.
            auto db = app.app_state().db.lock();
            create_query_indexes(*db);
            db->execute("UPDATE keywords SET submitted = TRUE");
        }
        tracker::generate_matcher(app);
        options.base_url = server.base();
        options.sleep = [](std::chrono::seconds) {};
    }

    std::int64_t count(const std::string& sql) { return app.app_state().db.lock()->query_i64(sql); }
    std::optional<std::string> text(const std::string& sql) { return app.app_state().db.lock()->query_opt_text(sql); }

    LoopbackServer server;
    AppHandle app;
    ExchangeOptions options;
};

}  // namespace

TEST_F(KeywordSync, StoresVotedKeywordsWithProductivityAndSubmitsThem) {
    server.answer("/keywords.json",
                  {200, "{\"lowvotes\":" + stats(2, 2, 2) + ",\"prod\":" + stats(3, 0, 0, {"Tooling"}) +
                            ",\"unprod\":" + stats(0, 3, 0) + ",\"neutral\":" + stats(0, 0, 3) +
                            ",\"tie\":" + stats(5, 5, 0, {"Tooling", "Fresh"}) + ",\"pn\":" + stats(5, 0, 5) +
                            ",\"un\":" + stats(0, 5, 5) + ",\"all\":" + stats(4, 4, 4) + "}"});
    keyword_sync_pass(app, options);

    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords WHERE keyword = 'lowvotes'"), 0);
    struct Expect {
        const char* keyword;
        const char* productive;  // as SQLite prints it
    } expected[] = {{"prod", "1"}, {"unprod", "0"}, {"neutral", nullptr}, {"tie", "0"},
                    {"pn", nullptr}, {"un", nullptr}, {"all", nullptr}};
    for (const auto& e : expected) {
        auto v = text(std::string("SELECT CAST(is_productive AS TEXT) FROM keywords WHERE keyword = '") + e.keyword + "'");
        EXPECT_EQ(v, e.productive ? std::optional<std::string>(e.productive) : std::nullopt) << e.keyword;
    }
    // "Tooling" is new: created once and shared by both keywords of the pass.
    EXPECT_EQ(count("SELECT COUNT(*) FROM categories WHERE name = 'Tooling'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM category_keywords JOIN categories ON categories.id = category_id "
                    "WHERE categories.name = 'Tooling'"),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords WHERE submitted = FALSE"), 0);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].path, "/keywords/submit");
    EXPECT_EQ(requests[1].content_type, "application/json");
    EXPECT_NE(requests[1].body.find(R"({"categories":[],"check_in_executable_name":true,"check_in_title":true,)"
                                    R"("check_in_url":false,"is_productive":null,"name":"neutral"})"),
              std::string::npos);
    // The rebuilt index knows the new keywords.
    EXPECT_TRUE(app.app_state().keyword_index.read()->contains("prod"));
}

TEST_F(KeywordSync, AcceptsTheListWhateverTheStatusButNotAnErrorPage) {
    server.answer("/keywords.json", {500, "{\"served\":" + stats(9, 0, 0) + "}"});
    keyword_sync_pass(app, options);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords WHERE keyword = 'served'"), 1);

    LoopbackServer missing;  // answers 404 with an HTML page everywhere
    options.base_url = missing.base();
    EXPECT_THROW(keyword_sync_pass(app, options), JsonError);
}

TEST_F(KeywordSync, LooksDownloadsUpLowercasedAsTheIndexIsBuilt) {
    {
        auto db = app.app_state().db.lock();
        db->execute("INSERT INTO keywords (keyword, submitted) VALUES ('figmaz', TRUE)");
    }
    tracker::generate_matcher(app);
    server.answer("/keywords.json", {200, "{\"FigmaZ\":" + stats(9, 0, 0) + "}"});
    keyword_sync_pass(app, options);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords WHERE keyword IN ('figmaz', 'FigmaZ')"), 1);
}

TEST_F(KeywordSync, SkipsDownloadsThatAreBlankOrKnownInAnyCaseOrState) {
    {
        auto db = app.app_state().db.lock();
        db->execute("INSERT INTO keywords (keyword, submitted, is_disabled) VALUES ('figmaq', TRUE, TRUE)");
    }
    tracker::generate_matcher(app);
    struct Case {
        const char* downloaded;
        const char* stored_as;  // SQL condition on the keyword text
        std::int64_t rows;
    } cases[] = {
        {"FigmaQ", "lower(keyword) = 'figmaq'", 1},  // the user's disabled keyword stays alone
        {"", "keyword = ''", 0},
        {"   ", "trim(keyword) = ''", 0},
        {"\\t\\n", "trim(keyword, ' ' || char(9) || char(10)) = ''", 0},
    };
    for (const auto& c : cases) {
        server.answer("/keywords.json", {200, std::string("{\"") + c.downloaded + "\":" + stats(9, 0, 0) + "}"});
        keyword_sync_pass(app, options);
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM keywords WHERE ") + c.stored_as), c.rows)
            << "downloaded: '" << c.downloaded << "'";
    }
    EXPECT_EQ(count("SELECT is_disabled FROM keywords WHERE keyword = 'figmaq'"), 1);
}

TEST_F(KeywordSync, MarksOnlyTheKeywordsThatWereSent) {
    std::int64_t sent_id;
    {
        auto db = app.app_state().db.lock();
        db->execute("INSERT INTO keywords (keyword) VALUES ('alpha')");
        sent_id = db->last_insert_rowid();
    }
    server.answer("/keywords.json", {200, "{}"});
    // While the submission is on its way, the user deletes "alpha" and adds "beta", which takes
    // the freed id.
    server.on_request([&](const RecordedRequest& r) {
        if (r.path != "/keywords/submit") return;
        auto db = app.app_state().db.lock();
        db->execute("DELETE FROM keywords WHERE keyword = 'alpha'");
        db->execute("INSERT INTO keywords (keyword) VALUES ('beta')");
    });
    keyword_sync_pass(app, options);
    ASSERT_EQ(count("SELECT id FROM keywords WHERE keyword = 'beta'"), sent_id);
    EXPECT_EQ(count("SELECT submitted FROM keywords WHERE keyword = 'beta'"), 0);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find("\"alpha\""), std::string::npos);
    EXPECT_EQ(requests[1].body.find("\"beta\""), std::string::npos);
}

TEST_F(KeywordSync, NothingToDoWritesAndSendsNothing) {
    server.answer("/keywords.json", {200, "{}"});
    keyword_sync_pass(app, options);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(KeywordSync, ReservedCategoryNameEndsTheLoop) {
    server.answer("/keywords.json", {200, "{\"odd\":" + stats(9, 0, 0, {"Focus"}) + "}"});
    EXPECT_THROW(keyword_sync_pass(app, options), storage::DatabaseError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords WHERE keyword = 'odd'"), 1);
}

TEST_F(KeywordSync, ASilentServerNeverHoldsTheDatabase) {
    server.stall_everything();
    options.timeouts.total = std::chrono::milliseconds(1500);
    auto pass = std::async(std::launch::async, [&] { keyword_sync_pass(app, options); });
    // While the request hangs, the database stays free for everyone else.
    while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(app.app_state().db.try_lock().has_value());
    EXPECT_THROW(pass.get(), NetworkError);
    server.release_stall();
}

TEST_F(KeywordSync, UnreachableServerEndsTheThreadWithAPanic) {
    options.base_url = "http://127.0.0.1:1/";
    std::optional<PanicInfo> seen;
    set_panic_hook([&](const PanicInfo& info) { seen = info; });
    EXPECT_FALSE(catch_panic([&] { keyword_sync_thread(app, options); }));
    set_panic_hook(nullptr);
    ASSERT_TRUE(seen && seen->message);
    EXPECT_NE(seen->message->find("127.0.0.1:1"), std::string::npos);
}

namespace {

// Runs `work` on another thread and waits for it a long while: a lock that is never released makes
// the wait fail instead of hanging the test (the thread is left behind).
template <typename T>
std::optional<T> on_other_thread(std::function<T()> work) {
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    std::thread([done, work = std::move(work)] { done->set_value(work()); }).detach();
    if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return std::nullopt;
    return result.get();
}

}  // namespace

TEST_F(KeywordSync, ALongListLetsOtherThreadsTakeDbBetweenBatches) {
    constexpr int kKeywords = 60000;
    std::string body = "{";
    for (int i = 0; i < kKeywords; ++i)
        body += (i ? ",\"Bulk" : "\"Bulk") + std::to_string(i) + "\":" +
                stats(3, 0, 0, {"Crowd " + std::to_string(i % 40)});
    body += "}";
    server.answer("/keywords.json", {200, body});
    const std::int64_t before = count("SELECT COUNT(*) FROM keywords");

    // Between batches another thread takes db, as a page's query or the tracker would, and counts
    // the keywords stored so far. Once, it also adds a keyword the list holds in another letter case,
    // which the rest of the pass must then leave alone.
    std::vector<std::int64_t> seen;
    std::optional<std::string> added_by_user;
    options.between_batches = [&] {
        auto stored = on_other_thread<std::int64_t>([&] {
            auto db = app.app_state().db.lock();
            if (!added_by_user) {
                for (int i = kKeywords - 1; i >= 0; --i) {
                    const std::string text = "bulk" + std::to_string(i);
                    auto exists = db->prepare("SELECT COUNT(*) FROM keywords WHERE lower(keyword) = ?1");
                    exists.bind(1, text);
                    exists.step();
                    if (exists.get_i64(0) != 0) continue;
                    auto insert = db->prepare("INSERT INTO keywords (keyword, submitted) VALUES (?1, TRUE)");
                    insert.bind(1, text);
                    insert.run();
                    added_by_user = text;
                    break;
                }
            }
            return db->query_i64("SELECT COUNT(*) FROM keywords");
        });
        ASSERT_TRUE(stored.has_value()) << "db was still held between two batches";
        seen.push_back(*stored);
    };
    keyword_sync_pass(app, options);

    const std::int64_t after = count("SELECT COUNT(*) FROM keywords");
    EXPECT_EQ(after, before + kKeywords);
    // Other threads got db while the list was half stored, not only before or after it.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](std::int64_t n) { return n > before + 1 && n < after; }))
        << "db was taken " << seen.size() << " times between batches";
    ASSERT_TRUE(added_by_user.has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords WHERE lower(keyword) = '" + *added_by_user + "'"), 1);

    // Every new keyword went out with its category, and was marked.
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords WHERE submitted = FALSE"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM category_keywords JOIN keywords ON keywords.id = keyword_id "
                    "WHERE keyword LIKE 'Bulk%'"),
              kKeywords - 1);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string& sent = requests[1].body;
    std::size_t rows = 0;
    for (std::size_t at = sent.find("\"name\":\"Bulk"); at != std::string::npos;
         at = sent.find("\"name\":\"Bulk", at + 1))
        ++rows;
    EXPECT_EQ(rows, std::size_t(kKeywords - 1));
    EXPECT_NE(sent.find(R"({"categories":["Crowd 7"],"check_in_executable_name":true,"check_in_title":true,)"
                        R"("check_in_url":false,"is_productive":true,"name":"Bulk7"})"),
              std::string::npos);
}
