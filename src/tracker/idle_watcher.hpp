#pragma once
#include <chrono>
#include <cstdint>

#include "platform/idle_time.hpp"
#include "state/app_handle.hpp"
#include "tracker/clock.hpp"

namespace orrely::tracker {

inline constexpr std::chrono::seconds kIdleCheckPeriod{5};
// Idle time must grow by at least this much between two checks to count as idleness.
inline constexpr std::uint64_t kIdleGrowthSeconds = 5;

// One check: compares the system idle seconds with idle_seconds, updates it, and emits
// "idleDetected" (true once the user is away, false after activity, nothing in between).
// An event that cannot be delivered is fatal to the watcher (a panic).
void idle_check(const AppHandle& app, std::uint64_t system_idle_seconds);

// The watcher's thread body: every 5 seconds one check. Returns only when the idle time cannot be
// read at all; idle_seconds then keeps its last value.
void idle_watcher(const AppHandle& app, platform::IdleTimeSource& source, Sleeper& sleeper);

}  // namespace orrely::tracker
