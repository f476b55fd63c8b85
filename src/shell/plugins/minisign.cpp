#include "shell/plugins/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "shell/plugins/update_error.hpp"

namespace orrely::shell::plugins {
namespace {

void ensure_sodium() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    if (!ready) throw UpdaterError("the signature library could not be initialised");
}

std::string_view trim(std::string_view text) {
    const auto* ws = " \t\r\n";
    auto first = text.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

// Splits on line feeds; a carriage return before a line feed belongs to the line ending.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
    return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::string decode_base64(std::string_view text) {
    ensure_sodium();
    text = trim(text);
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
        end != text.data() + text.size()) {
        throw UpdaterError("invalid base64 text");
    }
    out.resize(length);
    return out;
}

MinisignPublicKey decode_minisign_public_key(std::string_view configured) {
    std::string decoded;
    try {
        decoded = decode_base64(configured);
    } catch (const UpdaterError&) {
        throw UpdaterError("the configured updater public key is not valid base64");
    }
    // Either the whole key file (comment line + key line) or the key line's bytes themselves.
    std::string raw;
    if (decoded.starts_with(kUntrusted)) {
        auto lines = split_lines(decoded);
        if (lines.size() != 2) throw UpdaterError("the configured updater public key is not a minisign key");
        try {
            raw = decode_base64(lines[1]);
        } catch (const UpdaterError&) {
            throw UpdaterError("the configured updater public key is not a minisign key");
        }
    } else {
        raw = decoded;
    }
    if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') {
        throw UpdaterError("the configured updater public key is not a minisign Ed25519 key");
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    return key;
}

MinisignSignature decode_minisign_signature(std::string_view encoded) {
    std::string text;
    try {
        text = decode_base64(encoded);
    } catch (const UpdaterError&) {
        throw UpdaterError("the update signature is not valid base64");
    }
    auto lines = split_lines(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        throw UpdaterError("the update signature is not a minisign signature");
    }
    std::string raw, global;
    try {
        raw = decode_base64(lines[1]);
        global = decode_base64(lines[3]);
    } catch (const UpdaterError&) {
        throw UpdaterError("the update signature is not a minisign signature");
    }
    if (raw.size() != 74 || global.size() != 64 || raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D')) {
        throw UpdaterError("the update signature is not a minisign Ed25519 signature");
    }
    MinisignSignature sig;
    sig.prehashed = raw[1] == 'D';
    std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
    std::memcpy(sig.signature.data(), raw.data() + 10, 64);
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(sig.global_signature.data(), global.data(), 64);
    return sig;
}

void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::span<const std::uint8_t> data) {
    ensure_sodium();
    if (key.key_id != signature.key_id) {
        throw UpdaterError("the update was signed with a different key than the configured public key");
    }
    int data_ok;
    if (signature.prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        data_ok =
            crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        data_ok =
            crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
    }
    if (data_ok != 0) throw UpdaterError("the update package's signature does not verify");

    // The trusted comment is bound to the signature by the global signature.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0) {
        throw UpdaterError("the update signature's trusted comment does not verify");
    }
}

}  // namespace orrely::shell::plugins
