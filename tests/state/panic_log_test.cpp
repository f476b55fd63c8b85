// Recording panics in the database: texts, concurrency, and the cases that must not deadlock.
#include "state/panic_log.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "common/panic.hpp"
#include "state/app_state.hpp"
#include "support/test_db.hpp"

using orrely::AppHandle;
using orrely::AppState;
using orrely::catch_panic;
using orrely::PanicInfo;
using orrely::pending_panic_count;
using orrely::record_panic;

namespace {

class PanicLog : public ::testing::Test {
protected:
    void SetUp() override {
        app.manage(std::make_shared<AppState>(orrely::fresh_test_database()));
        orrely::install_panic_log(app);
    }
    void TearDown() override { orrely::set_panic_hook(nullptr); }

    AppState& state() { return app.app_state(); }
    std::string texts() {
        auto db = state().db.lock();
        auto st = db->prepare("SELECT text, version, timestamp IS NOT NULL FROM panics ORDER BY id");
        std::string out;
        while (st.step()) {
            EXPECT_EQ(st.get_text(1), "0.17.26");
            EXPECT_EQ(st.get_i64(2), 1);
            out += st.get_text(0) + "|";
        }
        return out;
    }
    std::int64_t rows() { return state().db.lock()->query_i64("SELECT count(*) FROM panics"); }

    AppHandle app;
};

// Runs `body` on a thread of its own, as every thread of the system runs, and waits for it.
void on_thread(std::function<void()> body) {
    std::thread([&] { catch_panic(body); }).join();
}

TEST_F(PanicLog, StoresTheTextAndVersionAndPrintsNothing) {
    struct Case {
        std::optional<std::string> message;
        std::string text;
    };
    const Case cases[] = {
        {"index out of bounds", "panicked at src/x.cpp:12:5:\nindex out of bounds"},
        {std::nullopt, "panicked at src/x.cpp:12:5:"},
        {"first line\nsecond line\n", "panicked at src/x.cpp:12:5:\nfirst line\nsecond line\n"},
        {"", "panicked at src/x.cpp:12:5:\n"},
    };
    std::string expected;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        on_thread([&] { orrely::panic_with(PanicInfo{"src/x.cpp", 12, 5, c.message}); });
        expected += c.text + "|";
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(texts(), expected);
    EXPECT_FALSE(state().db.is_poisoned());
}

TEST_F(PanicLog, PanicMacroRecordsItsSourceLocation) {
    int line = 0;
    on_thread([&] {
        line = __LINE__ + 1;
        orrely::panic("boom");
    });
    const std::string text = texts();
    EXPECT_EQ(text.rfind("panicked at ", 0), 0u) << text;
    EXPECT_NE(text.find("panic_log_test.cpp:" + std::to_string(line) + ":"), std::string::npos) << text;
    EXPECT_NE(text.find(":\nboom|"), std::string::npos) << text;
}

TEST_F(PanicLog, ConcurrentPanicsGiveOneRowEach) {
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::thread a([&] {
        catch_panic([&] {
            start.wait();
            orrely::panic("a");
        });
    });
    std::thread b([&] {
        catch_panic([&] {
            start.wait();
            orrely::panic("b");
        });
    });
    go.set_value();
    a.join();
    b.join();
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(state().db.lock()->query_i64("SELECT count(DISTINCT substr(text, -1)) FROM panics"), 2);
    EXPECT_EQ(pending_panic_count(app), 0u);
}

TEST_F(PanicLog, PanicWhileAnotherThreadHoldsDbIsRecordedAfterRelease) {
    std::promise<void> entered;
    orrely::set_panic_hook([&](const PanicInfo& info) {
        entered.set_value();
        record_panic(app, info);
    });
    auto db = state().db.lock();
    std::thread t([&] { catch_panic([] { orrely::panic("while held"); }); });
    entered.get_future().wait();
    EXPECT_EQ(db->query_i64("SELECT count(*) FROM panics"), 0);  // it waits for us
    db.unlock();
    t.join();
    EXPECT_EQ(texts().find("while held|") != std::string::npos, true);
    EXPECT_EQ(pending_panic_count(app), 0u);
}

TEST_F(PanicLog, PanicOnTheThreadHoldingDbDoesNotDeadlock) {
    on_thread([&] {
        auto db = state().db.lock();
        orrely::panic("holding db");
    });
    // The thread ended; its row waits, and db is poisoned as for any holder that panics.
    EXPECT_EQ(pending_panic_count(app), 1u);
    EXPECT_TRUE(state().db.is_poisoned());
    // Later panics neither wait nor fail on the poisoned lock.
    on_thread([] { orrely::panic("after poison"); });
    EXPECT_EQ(pending_panic_count(app), 2u);
}

TEST_F(PanicLog, PanicHoldingALaterLockIsKeptAndWrittenLater) {
    std::promise<void> go;
    auto db = state().db.lock();
    // Holding keyword_index, the thread must not wait for db (our thread could be waiting on it).
    std::thread t([&] {
        catch_panic([&] {
            auto index = state().keyword_index.read();
            orrely::panic("holding keyword_index");
        });
    });
    t.join();
    EXPECT_EQ(db->query_i64("SELECT count(*) FROM panics"), 0);
    db.unlock();
    EXPECT_EQ(pending_panic_count(app), 1u);

    on_thread([] { orrely::panic("next"); });
    EXPECT_EQ(pending_panic_count(app), 0u);
    const std::string text = texts();
    EXPECT_LT(text.find("holding keyword_index"), text.find("next")) << text;
    EXPECT_FALSE(state().db.is_poisoned());
}

TEST_F(PanicLog, PanicHoldingALaterLockWritesAtOnceWhenDbIsFree) {
    on_thread([&] {
        auto matcher = state().url_matcher.write();
        orrely::panic("holding url_matcher");
    });
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(pending_panic_count(app), 0u);
}

TEST_F(PanicLog, FailedInsertIsKeptAndDbStaysUsable) {
    state().db.lock()->execute("ALTER TABLE panics RENAME TO panics_away");
    on_thread([] { orrely::panic("lost table"); });
    EXPECT_EQ(pending_panic_count(app), 1u);
    {
        auto db = state().db.lock();
        EXPECT_EQ(db->query_i64("SELECT count(*) FROM panics_away"), 0);
        db->execute("ALTER TABLE panics_away RENAME TO panics");
    }
    on_thread([] { orrely::panic("table back"); });
    EXPECT_EQ(pending_panic_count(app), 0u);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(state().db.lock()->query_i64("SELECT count(*) FROM keywords"), 298);
}

TEST_F(PanicLog, PendingListIsBounded) {
    auto db = state().db.lock();
    for (std::size_t i = 0; i < orrely::kMaxPendingPanics + 5; ++i) {
        std::thread([&] {
            catch_panic([&] {
                auto index = state().keyword_index.read();
                orrely::panic("kept");
            });
        }).join();
    }
    EXPECT_EQ(pending_panic_count(app), orrely::kMaxPendingPanics);
}

TEST_F(PanicLog, NoHookNoRow) {
    orrely::set_panic_hook(nullptr);
    testing::internal::CaptureStderr();
    on_thread([] { orrely::panic("before setup"); });
    EXPECT_NE(testing::internal::GetCapturedStderr().find("before setup"), std::string::npos);
    EXPECT_EQ(rows(), 0);
}

}  // namespace
