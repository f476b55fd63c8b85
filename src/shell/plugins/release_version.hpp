#pragma once
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orrely::shell::plugins {

// A semantic version as update feeds write it: MAJOR.MINOR.PATCH with an optional pre-release part
// ("-beta.2") and build metadata ("+abc", ignored when comparing).
struct ReleaseVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers
    std::string build;

    std::string to_string() const;
};

// Parses a version, allowing one leading "v". Throws UpdaterError on anything else.
ReleaseVersion parse_release_version(std::string_view text);

// Precedence of semantic versioning: a pre-release sorts before its release; numeric identifiers
// compare as numbers and before alphanumeric ones; build metadata is ignored.
std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace orrely::shell::plugins
