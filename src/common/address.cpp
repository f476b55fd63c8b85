#include "common/address.hpp"

#include <algorithm>
#include <cctype>

namespace orrely {
namespace {

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

bool is_openable_address(const std::string& address) {
    if (address.empty() || address.size() > 8192) return false;
    for (unsigned char c : address) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    auto colon = address.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = lowercase(address.substr(0, colon));
    std::string rest = address.substr(colon + 1);
    if (scheme == "http" || scheme == "https") {
        // An authority with a host: "//host[...]".
        if (!rest.starts_with("//")) return false;
        auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
        auto at = authority.rfind('@');
        auto host = at == std::string::npos ? authority : authority.substr(at + 1);
        return !host.empty() && host[0] != ':';
    }
    if (scheme == "mailto" || scheme == "tel") return !rest.empty();
    return false;
}

}  // namespace orrely
