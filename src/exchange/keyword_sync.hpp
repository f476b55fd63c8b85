#pragma once
#include "exchange/exchange_options.hpp"
#include "state/app_handle.hpp"

namespace orrely::exchange {

// One pass of the keyword exchange, without the one-second wait before it: download the crowd
// list, store the new keywords with enough votes, submit the unsubmitted ones, mark them, rebuild
// the matchers. Throws on the failures that end the loop.
void keyword_sync_pass(const AppHandle& app, const ExchangeOptions& options);

// Runs passes one second apart until one fails; returns only by throwing that failure.
[[noreturn]] void init_keywords_collection(const AppHandle& app, const ExchangeOptions& options);

// Thread body: the loop's failure ends the thread as a panic (so it lands in the panic log).
void keyword_sync_thread(const AppHandle& app, const ExchangeOptions& options);

// Starts keyword_sync_thread detached, unless no API server is configured.
void spawn_keyword_sync_thread(const AppHandle& app, ExchangeOptions options = {});

}  // namespace orrely::exchange
