#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "common/time.hpp"

namespace orrely::tracker {

// One observed window and, once the tracker holds it as current, its span of activity.
struct Window {
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> executable_name;  // the application's display name
    std::optional<std::string> bundle_identifier;
    LocalDateTime date_from;
    LocalDateTime date_to;
    std::int64_t seconds = 0;
    // The monotonic instant of date_from, where capture took one: the span's length is measured on
    // the monotonic clock, so a step of the wall clock while it is open does not change it.
    std::optional<SteadyInstant> steady_from{};
    // Which window of the display server this is, where the server tells windows apart: two
    // windows of one application and one title are still two windows. Not stored.
    std::optional<std::string> window_identity{};

    // All texts absent, both ends at `at`.
    static Window empty(LocalDateTime at) { return Window{{}, {}, {}, {}, at, at, 0}; }
    static Window empty(const Stamp& at) { return Window{{}, {}, {}, {}, at.wall, at.wall, 0, at.steady}; }

    // Where the span begins, on both clocks.
    Stamp start() const { return Stamp{date_from, steady_from}; }
    // Moves the span's start to `at` (both ends, as when it is sent).
    void start_at(const Stamp& at) {
        date_from = date_to = at.wall;
        steady_from = at.steady;
    }
};

}  // namespace orrely::tracker
