#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugins/release_version.hpp"

namespace orrely::shell::plugins {

// One release as the feed "latest.json" describes it for this build's platform.
struct UpdateRelease {
    std::string version_text;  // as the feed wrote it
    ReleaseVersion version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

// The feed's platform key of this build: "linux-" + the processor architecture ("linux-x86_64").
std::string update_target();

// Reads the feed: "version" (required), "notes", "pub_date", and either "platforms"[target] with
// "url" and "signature", or "url" and "signature" at the top. Throws UpdaterError with the feed's
// error texts.
UpdateRelease parse_update_feed(const nlohmann::json& feed, std::string_view target);

}  // namespace orrely::shell::plugins
