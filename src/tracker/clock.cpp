#include "tracker/clock.hpp"

#include <thread>

namespace orrely::tracker {
namespace {

class SystemClock final : public Clock {
  public:
    LocalDateTime now_local() override { return orrely::now_local(); }
    std::optional<SteadyInstant> now_steady() override { return std::chrono::steady_clock::now(); }
};

class ThreadSleeper final : public Sleeper {
  public:
    // sleep_for resumes after signal interruptions until the whole time has passed.
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
    return std::make_shared<SystemClock>();
}
std::shared_ptr<Sleeper> thread_sleeper() {
    return std::make_shared<ThreadSleeper>();
}

}  // namespace orrely::tracker
