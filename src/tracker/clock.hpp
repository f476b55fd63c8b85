#pragma once
#include <chrono>
#include <memory>
#include <optional>

#include "common/time.hpp"

namespace orrely::tracker {

// Where the tracker reads the current local time; tests replace it to drive spans exactly.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual LocalDateTime now_local() = 0;
    // The monotonic time, where the clock has one (the real clock does; a test clock may not, and
    // spans then follow its wall-clock times).
    virtual std::optional<SteadyInstant> now_steady() { return std::nullopt; }
    Stamp now_stamp() {
        const auto steady = now_steady();
        return Stamp{now_local(), steady};
    }
};

// Where the idle watcher waits between checks; tests replace it so no test sleeps.
class Sleeper {
  public:
    virtual ~Sleeper() = default;
    // Returns once the whole duration has passed (an interrupted wait is resumed).
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real clock (local time from the C library) and the real sleep.
std::shared_ptr<Clock> system_clock();
std::shared_ptr<Sleeper> thread_sleeper();

}  // namespace orrely::tracker
