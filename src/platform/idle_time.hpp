#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace orrely::platform {

// The system's idle time: how long since the last keyboard or pointer input.
class IdleTimeSource {
  public:
    virtual ~IdleTimeSource() = default;
    // Nanoseconds since the last input. nullopt when the system cannot be asked at all (the idle
    // watcher then ends); 0 when the system answers but has no idle figure.
    virtual std::optional<std::uint64_t> idle_time_ns() = 0;

    enum class Wait {
        Input,       // input came: the idle time read now is the time since it
        TimedOut,    // no input within the time-out
        CannotWait,  // the system tells no input as it comes: read the idle time instead
    };
    // Blocks until input brings the idle time below `idle_ns` (a figure read before: input that
    // came since that read counts, though it came before this call) or `timeout` passes. Sources
    // whose system tells input itself (an alarm, a signal, a protocol event) wait on that, so that
    // someone away costs no reading of the idle time over and over; the others cannot.
    virtual Wait wait_for_input(std::uint64_t idle_ns, std::chrono::milliseconds timeout) {
        (void)idle_ns;
        (void)timeout;
        return Wait::CannotWait;
    }
};

}  // namespace orrely::platform
