#pragma once
// Checks of an idle source fed by a compositor's idle notifications ("idle" once the threshold has
// passed without input, "resumed" at the next input) on a headless compositor without input
// devices: the figure reads 0 below the threshold, then rises past it and keeps rising.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "platform/idle_time.hpp"

namespace orrely::testing {

// The first figure above 0, waiting up to 30 s; nullopt when the source cannot be asked or the
// compositor never said "idle".
inline std::optional<std::uint64_t> wait_until_idle(platform::IdleTimeSource& source) {
    for (int i = 0; i < 1500; ++i) {
        auto idle = source.idle_time_ns();
        if (!idle) return std::nullopt;
        if (*idle > 0) return idle;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// The figure passes the threshold and keeps rising; the figure 300 ms after the first (nullopt
// after a failure).
inline std::optional<std::uint64_t> expect_idle_rises(platform::IdleTimeSource& source,
                                                      std::chrono::milliseconds threshold) {
    auto idle = wait_until_idle(source);
    EXPECT_TRUE(idle) << "the compositor never said idle";
    if (!idle) return std::nullopt;
    EXPECT_GE(*idle, static_cast<std::uint64_t>(std::chrono::nanoseconds(threshold).count()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto later = source.idle_time_ns();
    EXPECT_TRUE(later);
    if (!later) return std::nullopt;
    EXPECT_GE(*later, *idle + 250'000'000ULL);
    return later;
}

// After an input made after `input_before`: the first figure once "resumed" has come is the time
// since that input (no more than the time since `input_before`: the idle watcher dates the return by
// it), then the figure reads 0, then passes the threshold again; that figure (nullopt after a failure).
inline std::optional<std::uint64_t> expect_idle_restarts(platform::IdleTimeSource& source,
                                                         std::chrono::milliseconds threshold,
                                                         std::chrono::steady_clock::time_point input_before) {
    bool reset = false;
    std::optional<std::uint64_t> before_reset;
    std::chrono::nanoseconds since_input{};
    for (int i = 0; i < 1000 && !reset; ++i) {
        const auto idle = source.idle_time_ns();
        const auto read_at = std::chrono::steady_clock::now();
        reset = idle == std::uint64_t{0};
        if (!reset) {
            before_reset = idle;
            since_input = read_at - input_before;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(reset) << "no \"resumed\" after the input";
    EXPECT_TRUE(before_reset && *before_reset > 0 &&
                *before_reset <= static_cast<std::uint64_t>(since_input.count()))
        << "the first figure after the input is not the time since it";
    auto again = wait_until_idle(source);
    EXPECT_TRUE(again) << "no \"idle\" after the input";
    if (!again) return std::nullopt;
    EXPECT_GE(*again, static_cast<std::uint64_t>(std::chrono::nanoseconds(threshold).count()));
    return again;
}

// The source's own word of input, which the idle watcher waits for while the user is away: a wait
// from a figure `figure()` reads ends at its time-out while nothing is touched, at input made while
// it waits, and at once for input made between that reading and the wait. Each time the figure read
// right after the wait is the time since the input (no more than the time since just before it).
inline void expect_input_ends_waits(platform::IdleTimeSource& source, const std::function<bool()>& make_input,
                                    const std::function<std::optional<std::uint64_t>()>& figure) {
    using Wait = platform::IdleTimeSource::Wait;
    auto idle = figure();
    ASSERT_TRUE(idle && *idle > 0);
    EXPECT_EQ(source.wait_for_input(*idle, std::chrono::milliseconds(300)), Wait::TimedOut);

    idle = figure();
    ASSERT_TRUE(idle && *idle > 0);
    auto waiting = std::async(std::launch::async, [&source, idle] {
        return source.wait_for_input(*idle, std::chrono::seconds(30));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // mostly, the wait has begun
    auto input_before = std::chrono::steady_clock::now();
    ASSERT_TRUE(make_input());
    EXPECT_EQ(waiting.get(), Wait::Input) << "input made during the wait";
    auto since = source.idle_time_ns();
    EXPECT_TRUE(since && *since <= static_cast<std::uint64_t>(
                                        (std::chrono::steady_clock::now() - input_before).count()))
        << "the figure after the wait is not the time since the input";

    idle = figure();
    ASSERT_TRUE(idle && *idle > 0);
    input_before = std::chrono::steady_clock::now();
    ASSERT_TRUE(make_input());
    EXPECT_EQ(source.wait_for_input(*idle, std::chrono::seconds(30)), Wait::Input)
        << "input made between the reading and the wait";
    since = source.idle_time_ns();
    EXPECT_TRUE(since && *since <= static_cast<std::uint64_t>(
                                        (std::chrono::steady_clock::now() - input_before).count()));
}

}  // namespace orrely::testing
