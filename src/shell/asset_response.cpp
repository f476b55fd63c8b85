#include "shell/asset_response.hpp"

#include "common/utf8.hpp"

#include <sodium.h>

#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace orrely::shell {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Signature {
    std::string_view magic;
    std::size_t offset;
    std::string_view type;
};

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return utf8_lossy(bytes);
}

std::string asset_request_path(std::string_view uri) {
    std::size_t cut = uri.find_first_of("?#");
    if (cut != std::string_view::npos) uri = uri.substr(0, cut);
    if (uri.starts_with(kAssetOrigin)) uri.remove_prefix(kAssetOrigin.size());
    if (uri.ends_with('/')) uri.remove_suffix(1);
    std::string path = percent_decode_lossy(uri);
    if (path.empty()) return "index.html";
    // Only a leading "/" goes: cutting any other first byte could split a character in two.
    return path.starts_with('/') ? path.substr(1) : path;
}

std::string asset_content_type(std::string_view path, std::string_view bytes) {
    static constexpr std::array<Signature, 9> kSignatures{{
        {"\x89PNG\r\n\x1a\n", 0, "image/png"},
        {"\xFF\xD8\xFF", 0, "image/jpeg"},
        {"GIF8", 0, "image/gif"},
        {"WEBP", 8, "image/webp"},
        {"wOFF", 0, "application/font-woff"},
        {"wOF2", 0, "application/font-woff"},
        {"%PDF", 0, "application/pdf"},
        {std::string_view("\0asm", 4), 0, "application/wasm"},
        {std::string_view("\0\0\1\0", 4), 0, "image/x-icon"},
    }};
    for (const Signature& sig : kSignatures) {
        if (bytes.size() >= sig.offset + sig.magic.size() &&
            bytes.substr(sig.offset, sig.magic.size()) == sig.magic) {
            if (sig.type == "image/webp" && !bytes.starts_with("RIFF")) continue;
            return std::string(sig.type);
        }
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kByExtension{{
        {"html", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"ico", "image/vnd.microsoft.icon"},
        {"svg", "image/svg+xml"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
    }};
    std::size_t dot = path.rfind('.');
    if (dot != std::string_view::npos) {
        std::string_view ext = path.substr(dot + 1);
        if (ext == "bin") return "application/octet-stream";
        for (const auto& [e, type] : kByExtension) {
            if (e == ext) return std::string(type);
        }
    }
    return "text/html";
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The text of every inline script of a page (a script element without a src attribute).
std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    const std::string folded = lower(html);
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        std::size_t open_end = folded.find('>', at);
        if (open_end == std::string::npos) break;
        std::size_t close = folded.find("</script", open_end);
        if (close == std::string::npos) break;
        std::string_view tag = std::string_view(folded).substr(at, open_end - at);
        bool external = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos ||
                        tag.find("\nsrc=") != std::string_view::npos;
        if (!external) scripts.push_back(html.substr(open_end + 1, close - open_end - 1));
        at = close;
    }
    return scripts;
}

std::string sha256_source(std::string_view text) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> b64{};
    sodium_bin2base64(b64.data(), b64.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64.data()) + "'";
}

}  // namespace

std::string policy_origin(std::string_view address) {
    std::string folded = lower(address);
    std::size_t scheme_end = folded.find("://");
    if (scheme_end == std::string::npos) return {};
    std::string_view scheme = std::string_view(folded).substr(0, scheme_end);
    if (scheme != "http" && scheme != "https") return {};
    std::string_view rest = std::string_view(folded).substr(scheme_end + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return {};
    // Only what a host and port are made of: anything else (a space, ";", ",", "'", "@") could end
    // the source and add one of its own.
    for (char c : authority) {
        bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
                       c == '[' || c == ']' || c == '_';
        if (!allowed) return {};
    }
    return std::string(scheme) + "://" + std::string(authority);
}

std::string content_security_policy_for(std::string_view html, std::string_view analytics_host) {
    const std::string self = "'self' " + std::string(kAssetOrigin);
    std::string scripts = "script-src " + self;
    for (std::string_view script : inline_scripts(html)) scripts += " " + sha256_source(script);
    std::string connect = "connect-src " + self;
    if (std::string origin = policy_origin(analytics_host); !origin.empty()) connect += " " + origin;
    return "default-src " + self + "; " + scripts + "; style-src " + self + " 'unsafe-inline'; img-src " + self +
           " data:; font-src " + self + "; " + connect +
           "; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";
}

AssetResponse resolve_asset(const AssetMap& map, std::string_view uri, std::string_view analytics_host) {
    std::string path = asset_request_path(uri);
    std::string base = "/" + path;
    const AssetEntry* entry = nullptr;
    for (const std::string& key : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
        entry = map.find(key);
        if (entry) break;
    }
    if (!entry) return {500, "text/plain", "asset not found: " + path};
    AssetResponse response;
    response.body = brotli_decompress(entry->data, entry->size);
    // Typed by the key actually served: a miss that falls back to the index page is HTML even when
    // the address asked for "x.js".
    response.content_type = asset_content_type(entry->key, response.body);
    if (response.content_type == "text/html")
        response.content_security_policy = content_security_policy_for(response.body, analytics_host);
    return response;
}

}  // namespace orrely::shell
