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

// One pass of the usage upload. Returns how long to wait before the next pass (zero: go on at
// once). Throws on the failures that end the loop.
std::chrono::seconds upload_pass(const AppHandle& app, const exchange::ExchangeOptions& options);

// Runs passes until one fails; returns only by throwing that failure.
[[noreturn]] void init(const AppHandle& app, const exchange::ExchangeOptions& options);

// Thread body: a failure ends the thread as a panic.
void usage_upload_thread(const AppHandle& app, const exchange::ExchangeOptions& options);

// Starts the usage upload thread detached, unless no API server is configured.
void spawn_usage_upload_thread(const AppHandle& app, exchange::ExchangeOptions options = {});

}  // namespace orrely::data_collection
