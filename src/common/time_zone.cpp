#include "common/time_zone.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace orrely {
namespace {

// How long a reading of the system zone (TZ unset or unchanged) is trusted.
constexpr std::chrono::seconds kRereadAfter{1};

struct ZoneReading {
    std::mutex mutex;
    bool done = false;
    bool tz_set = false;
    std::string tz;
    std::chrono::steady_clock::time_point at;
};

ZoneReading& last_reading() {
    static ZoneReading reading;
    return reading;
}

}  // namespace

void follow_system_time_zone() {
    const auto now = std::chrono::steady_clock::now();
    ZoneReading& last = last_reading();
    std::lock_guard lock(last.mutex);
    const char* tz = std::getenv("TZ");
    const bool same_tz = last.done && (tz != nullptr) == last.tz_set && (tz == nullptr || last.tz == tz);
    if (same_tz && now - last.at < kRereadAfter) return;
    ::tzset();
    last.done = true;
    last.tz_set = tz != nullptr;
    last.tz = tz ? tz : "";
    last.at = now;
}

}  // namespace orrely
