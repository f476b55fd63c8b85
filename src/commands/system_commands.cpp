#include "commands/system_commands.hpp"

#include <array>
#include <string_view>

#include "commands/services.hpp"
#include "state/settings_store.hpp"

namespace orrely::commands::system_commands {
namespace {

// The scheme of `url` in lower case, or empty when it has none.
std::string scheme_of(std::string_view url) {
    std::string scheme;
    for (char c : url) {
        if (c == ':') return scheme;
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(other && !scheme.empty())) return {};
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return {};
}

}  // namespace

std::optional<bool> check_accessibility_permission(const AppHandle& app) {
    return accessibility_trust_of(app).is_trusted(app);
}

void request_accessibility_permission(const AppHandle& app) {
    accessibility_trust_of(app).request(app);
}

void open_url(const AppHandle& app, const std::string& url) {
    static constexpr std::array<std::string_view, 4> kAllowed{"http", "https", "mailto", "tel"};
    std::string scheme = scheme_of(url);
    bool allowed = false;
    for (auto s : kAllowed) allowed = allowed || scheme == s;
    if (!allowed)
        throw IoError("Refusing to open \"" + url +
                      "\": only http, https, mailto and tel addresses are opened");
    opener_of(app).open(url);
}

void set_is_data_collection_enabled(const AppHandle& app, bool is_enabled) {
    app.app_state().data_collection_enabled.store(is_enabled, std::memory_order_release);
    auto store = SettingsStore::open_in_data_dir(app);
    store->set(kDataCollectionSettingKey, is_enabled);
    store->save();
}

}  // namespace orrely::commands::system_commands
