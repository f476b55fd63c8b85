#include "commands/system_commands.hpp"

#include "commands/services.hpp"
#include "common/address.hpp"
#include "state/settings_store.hpp"

namespace orrely::commands::system_commands {

std::optional<bool> check_accessibility_permission(const AppHandle& app) {
    return accessibility_trust_of(app).is_trusted(app);
}

void request_accessibility_permission(const AppHandle& app) {
    accessibility_trust_of(app).request(app);
}

void open_url(const AppHandle& app, const std::string& url) {
    // The same check as the opener plugin's: the address reaches xdg-open, which hands it on to
    // whatever program claims it.
    if (!is_openable_address(url))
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
