#pragma once
#include <atomic>
#include <cstdint>

namespace orrely::tracker {

// Seconds the user has been idle, as the idle watcher last measured them. Only the idle watcher
// writes it; the executor reads it before each new window. All accesses are sequentially consistent.
inline std::atomic<std::uint64_t> idle_seconds{0};

// At or above this the user is away and the tracker records nothing.
inline constexpr std::uint64_t kAwaySeconds = 300;

}  // namespace orrely::tracker
