#include "state/config.hpp"

#include "common/errors.hpp"

namespace orrely {

SemVer parse_semver(const std::string& text) {
    SemVer v;
    unsigned* parts[3] = {&v.major, &v.minor, &v.patch};
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        size_t start = i;
        unsigned long long n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            n = n * 10 + static_cast<unsigned>(text[i] - '0');
            if (n > 0xffffffffULL) throw Error("invalid version: number too large");
            ++i;
        }
        if (i == start) throw Error("invalid version: expected a number in \"" + text + "\"");
        if (i - start > 1 && text[start] == '0') throw Error("invalid version: leading zero in \"" + text + "\"");
        *parts[k] = static_cast<unsigned>(n);
        if (k < 2) {
            if (i >= text.size() || text[i] != '.') throw Error("invalid version: expected '.' in \"" + text + "\"");
            ++i;
        }
    }
    if (i != text.size()) throw Error("invalid version: unexpected text in \"" + text + "\"");
    return v;
}

const AppConfig& app_config() {
    static const AppConfig config = [] {
        AppConfig c;
        c.version = parse_semver(build::kVersionText);
        return c;
    }();
    return config;
}

}  // namespace orrely
