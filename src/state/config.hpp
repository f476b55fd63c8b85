#pragma once
#include <string>

#include "state/build_config.hpp"

namespace orrely {

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    std::string to_string() const {
        return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    }
    friend auto operator<=>(const SemVer&, const SemVer&) = default;
};

// Parses "MAJOR.MINOR.PATCH" (no pre-release or build parts); throws orrely::Error otherwise.
SemVer parse_semver(const std::string& text);

// The application's identity, fixed at build time.
struct AppConfig {
    std::string product_name = "Orrely";
    SemVer version;
    std::string bundle_identifier = "net.zennary.Orrely";
    std::string description = "Automated Time & Productivity Tracking Application";
    std::string authors;
    std::string package_name = "app";
};

// The compiled-in configuration, with the version parsed from the build's version text.
const AppConfig& app_config();

}  // namespace orrely
