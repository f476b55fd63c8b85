// The two date-time readers (RFC 3339 from the page, the stored form from the database): no input
// may overflow or wrap, an accepted text lies in the supported years, and what is accepted reads
// back to the same instant through its own writer.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/time.hpp"

namespace {

using namespace orrely;

[[noreturn]] void finding(const char* what, std::string_view text) {
    std::fprintf(stderr, "FINDING: %s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

void check_instant(Instant t, std::string_view text) {
    const std::int64_t s = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    if (s < kFirstSupportedSecond || s >= kEndSupportedSecond) finding("accepted outside the supported years", text);
    if (parse_rfc3339(format_rfc3339_utc(t)) != t) finding("RFC 3339 text does not read back", text);
    if (parse_stored(format_stored_utc(t)) != t) finding("stored text does not read back", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    if (auto t = parse_rfc3339(text, &why)) {
        check_instant(*t, text);
    } else if (why.empty()) {
        finding("refused without a reason", text);
    }
    why.clear();
    if (auto t = parse_stored(text, &why)) {
        check_instant(*t, text);
        // The stored form is the RFC 3339 form with a blank allowed and the offset optional, so
        // every RFC 3339 text with an upper-case "T" reads the same either way.
    } else if (why.empty()) {
        finding("stored form refused without a reason", text);
    }
    if (auto a = parse_rfc3339(text)) {
        if (text.find('t') == std::string_view::npos && text.find('z') == std::string_view::npos &&
            parse_stored(text) != a)
            finding("the two readers disagree on an RFC 3339 text", text);
    }
    // Local dates of accepted instants stay in range too (the offset of the machine applies).
    if (auto t = parse_rfc3339(text)) (void)day_key(to_local(*t));
    return 0;
}
