#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "tracker/idle_seconds.hpp"
#include "tracker/tracker.hpp"
#include "tracker_fixtures.hpp"

using namespace orrely;
using namespace orrely::tracker;
using namespace orrely::tracker::testing;

namespace {

// Reports no idleness once, then cannot be asked: the watcher makes one check and ends.
class OneCheck final : public platform::IdleTimeSource {
  public:
    std::optional<std::uint64_t> idle_time_ns() override {
        if (asked_++) return std::nullopt;
        return 0;
    }

  private:
    int asked_ = 0;
};

class NoSleep final : public Sleeper {
  public:
    void sleep_for(std::chrono::milliseconds) override {}
};

// Wakes the test when an event arrives.
class WaitingEmitter final : public EventEmitter {
  public:
    void emit(const std::string& event, const nlohmann::json&) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        cv_.notify_all();
    }
    bool wait_for(const std::string& event) {
        std::unique_lock lock(mutex_);
        // The bound only keeps a broken build from hanging; the events come at once.
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

}  // namespace

TEST(TrackerSpawn, StartsTheIdleWatcherAndTheTrackerOnTheProcessChannel) {
    idle_seconds.store(0);
    TestApp t;
    auto emitter = std::make_shared<WaitingEmitter>();
    t.app.set_emitter(emitter);
    auto clock = std::make_shared<FakeClock>(to_local(Instant(std::chrono::hours(24 * 365 * 50))));

    spawn(t.app, std::make_shared<OneCheck>(), clock, std::make_shared<NoSleep>());
    EXPECT_TRUE(emitter->wait_for("idleDetected"));

    // Once the tracker thread has started, a window 10 s later is current from then; the next one,
    // 10 s after it, closes its span.
    ASSERT_TRUE(clock->wait_reads(1));
    for (const char* title : {"title", "next"}) {
        clock->advance(std::chrono::seconds(10));
        const auto now = clock->now_local();
        notification::notification_channel().send(
            notification::NewWindow{Window{title, std::nullopt, "App", std::nullopt, now, now, 0}});
    }
    EXPECT_TRUE(emitter->wait_for("newWindowData"));
    auto db = t.app.app_state().db.lock();
    EXPECT_EQ(db->query_i64("SELECT seconds FROM daily_category_reports WHERE category_id = 0"), 10);
}
