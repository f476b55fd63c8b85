#pragma once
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
};

}  // namespace orrely::platform
