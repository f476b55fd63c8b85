#pragma once
#include <chrono>

#include "exchange/exchange_options.hpp"
#include "state/app_handle.hpp"

namespace orrely::data_collection {

inline constexpr std::chrono::seconds kOffWait{3600};
inline constexpr std::chrono::seconds kRecentUploadWait{3600};
inline constexpr std::chrono::seconds kFewRowsWait{600};
inline constexpr std::int64_t kMinimumRows = 100;
inline constexpr std::int64_t kUploadInterval = 86400;  // seconds between two uploads, at least
inline constexpr std::chrono::seconds kFirstRefusalWait{60};
inline constexpr std::chrono::seconds kLongestRefusalWait{3600};

// The wait after an upload the server refused: a minute, doubling with every further refusal up to
// an hour, so a failing server is not asked again at once (each pass also takes `db`). An accepted
// upload starts over.
class RefusalBackoff {
public:
    std::chrono::seconds next_wait();
    void reset() { wait_ = std::chrono::seconds(0); }

private:
    std::chrono::seconds wait_{0};
};

// One pass of the usage upload. Returns how long to wait before the next pass (zero: go on at
// once). Throws on the failures that end the loop.
std::chrono::seconds upload_pass(const AppHandle& app, const exchange::ExchangeOptions& options,
                                 RefusalBackoff& backoff);

// Runs passes until one fails; returns only by throwing that failure.
[[noreturn]] void init(const AppHandle& app, const exchange::ExchangeOptions& options);

// Thread body: a failure ends the thread as a panic.
void usage_upload_thread(const AppHandle& app, const exchange::ExchangeOptions& options);

// Starts the usage upload thread detached, unless no API server is configured.
void spawn_usage_upload_thread(const AppHandle& app, exchange::ExchangeOptions options = {});

}  // namespace orrely::data_collection
