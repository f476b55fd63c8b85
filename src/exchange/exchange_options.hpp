#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/time.hpp"
#include "exchange/http_client.hpp"
#include "state/build_config.hpp"

namespace orrely::exchange {

// What the exchange loops need from outside: where the server is, how to wait, what time it is.
// Tests shorten the waits and move the clock; the application uses the defaults.
struct ExchangeOptions {
    std::string base_url = build::kApiBaseUrl;
    HttpTimeouts timeouts;
    std::function<void(std::chrono::seconds)> sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
    std::function<Instant()> now = [] { return now_utc(); };
    // Runs on the exchange's thread between two batches of a long keyword list, with db released.
    std::function<void()> between_batches;

    // An empty address means this build talks to no API server.
    bool enabled() const { return !base_url.empty(); }
};

// Whether a loop may start: an API server is configured and its address is one that
// is_allowed_api_base accepts. A refused address is said once on stderr.
bool usable_api_base(const ExchangeOptions& options);

}  // namespace orrely::exchange
