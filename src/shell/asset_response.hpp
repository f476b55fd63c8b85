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
    // For pages (text/html): the Content-Security-Policy they are served with; empty otherwise.
    std::string content_security_policy = {};
};

// The request address reduced to the lookup path: cut at "?" or "#", origin removed, one trailing
// "/" removed, percent-decoded, leading "/" dropped; empty becomes "index.html".
std::string asset_request_path(std::string_view uri);

// Answers one request of our scheme from the map: the path, then path + ".html", path +
// "/index.html", then "/index.html"; 500 "asset not found: <path>" only without an index page.
// A page is answered with its content_security_policy_for (analytics_host: see there).
AssetResponse resolve_asset(const AssetMap& map, std::string_view uri, std::string_view analytics_host = {});

// The policy a page of ours is served with: everything from our own scheme only; scripts also
// the page's own inline scripts, by their SHA-256 (the router's start-up script); inline styles
// (the components set them); connections to our scheme and to the origin of analytics_host when
// it is a plain http(s) address. No plug-ins, frames, forms or base address.
std::string content_security_policy_for(std::string_view html, std::string_view analytics_host);

// "scheme://host[:port]" of an http or https address; empty for anything else or for a text that
// could not stand as one source of a policy.
std::string policy_origin(std::string_view address);

// Content type of served bytes: a known binary signature first, else by the path's extension.
std::string asset_content_type(std::string_view path, std::string_view bytes);

// Percent-decoding as UTF-8; invalid sequences become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace orrely::shell
