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

    // All texts absent, both ends at `at`.
    static Window empty(LocalDateTime at) { return Window{{}, {}, {}, {}, at, at, 0}; }
};

}  // namespace orrely::tracker
