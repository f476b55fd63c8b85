#include "shell/asset_response.hpp"

#include "common/utf8.hpp"

#include <array>
#include <utility>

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

AssetResponse resolve_asset(const AssetMap& map, std::string_view uri) {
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
    return response;
}

}  // namespace orrely::shell
