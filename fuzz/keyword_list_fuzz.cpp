// The crowd keyword list reader against an independent reader: both must accept and refuse the
// same documents, and read the same list from every accepted one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/errors.hpp"
#include "exchange/formats.hpp"
#include "keyword_list_oracle.hpp"

namespace {

std::string shown(std::string_view text) {
    std::string out;
    for (unsigned char c : text.substr(0, 300)) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view document(reinterpret_cast<const char*>(data), size);
    std::optional<orrely::exchange::KeywordList> read;
    std::string error;
    try {
        read = orrely::exchange::parse_keyword_list(document);
    } catch (const orrely::JsonError& e) {
        error = e.what();
    }
    auto expected = orrely::fuzz::oracle_keyword_list(document);
    if (read.has_value() != expected.has_value()) {
        std::fprintf(stderr, "FINDING: the reader %s what the oracle %s: %s%s%s\n", read ? "accepts" : "refuses",
                     expected ? "accepts" : "refuses", shown(document).c_str(), error.empty() ? "" : " -- ",
                     error.c_str());
        std::abort();
    }
    if (read && *read != *expected) {
        std::fprintf(stderr, "FINDING: the reader and the oracle read different lists from %s\n",
                     shown(document).c_str());
        std::abort();
    }
    return 0;
}
