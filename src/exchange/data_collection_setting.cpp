#include "exchange/data_collection_setting.hpp"

#include "state/settings_store.hpp"

namespace orrely {

bool read_data_collection_setting(const AppHandle& app) {
    auto store = SettingsStore::open_in_data_dir(app);
    return store->with_object([](SettingsStore::Object& object) {
        auto it = object.find(kDataCollectionSettingKey);
        if (it == object.end()) {
            object[kDataCollectionSettingKey] = false;
            return false;
        }
        return it->is_boolean() && it->get<bool>();
    });
}

}  // namespace orrely
