#include "shell/plugins/release_version.hpp"

#include <algorithm>
#include <charconv>

#include "shell/plugins/update_error.hpp"

namespace orrely::shell::plugins {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    while (true) {
        auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

std::uint64_t number(std::string_view part, std::string_view whole) {
    // Numeric parts have no leading zeros ("01" is not a version number).
    if (!all_digits(part) || (part.size() > 1 && part[0] == '0')) {
        throw UpdaterError("invalid version `" + std::string(whole) + "`");
    }
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || ptr != part.data() + part.size()) {
        throw UpdaterError("invalid version `" + std::string(whole) + "`");
    }
    return value;
}

}  // namespace

std::string ReleaseVersion::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
    if (!build.empty()) out += "+" + build;
    return out;
}

ReleaseVersion parse_release_version(std::string_view text) {
    std::string_view whole = text;
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    ReleaseVersion v;
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto id : split_dots(build)) {
            if (!identifier_chars(id)) throw UpdaterError("invalid version `" + std::string(whole) + "`");
        }
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto id : split_dots(text.substr(dash + 1))) {
            if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) {
                throw UpdaterError("invalid version `" + std::string(whole) + "`");
            }
            v.pre_release.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split_dots(text);
    if (core.size() != 3) throw UpdaterError("invalid version `" + std::string(whole) + "`");
    v.major = number(core[0], whole);
    v.minor = number(core[1], whole);
    v.patch = number(core[2], whole);
    return v;
}

std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // A release outranks any of its pre-releases.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
        const auto& x = a.pre_release[i];
        const auto& y = b.pre_release[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
            if (auto c = x <=> y; c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace orrely::shell::plugins
