#pragma once
#include <string>
#include <string_view>

#include "shell/asset_map.hpp"

namespace orrely::shell {

// Our own scheme and its one host: pages live at orrely://app/...
inline constexpr std::string_view kAssetScheme = "orrely";
inline constexpr std::string_view kAssetOrigin = "orrely://app";

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};

// The request address reduced to the lookup path: cut at "?" or "#", origin removed, one trailing
// "/" removed, percent-decoded, leading "/" dropped; empty becomes "index.html".
std::string asset_request_path(std::string_view uri);

// Answers one request of our scheme from the map: the path, then path + ".html", path +
// "/index.html", then "/index.html"; 500 "asset not found: <path>" only without an index page.
AssetResponse resolve_asset(const AssetMap& map, std::string_view uri);

// Content type of served bytes: a known binary signature first, else by the path's extension.
std::string asset_content_type(std::string_view path, std::string_view bytes);

// Percent-decoding as UTF-8; invalid sequences become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace orrely::shell
