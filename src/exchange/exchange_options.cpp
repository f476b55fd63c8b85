#include "exchange/exchange_options.hpp"

#include <cstdio>
#include <mutex>

namespace orrely::exchange {

bool usable_api_base(const ExchangeOptions& options) {
    if (!options.enabled()) return false;
    if (is_allowed_api_base(options.base_url)) return true;
    static std::once_flag said;
    std::call_once(said, [&] {
        std::fprintf(stderr,
                     "The API server address %s is not an https address; keyword exchange and usage upload are "
                     "off.\n",
                     options.base_url.c_str());
    });
    return false;
}

}  // namespace orrely::exchange
