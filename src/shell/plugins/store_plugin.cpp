#include <map>
#include <mutex>

#include "common/errors.hpp"
#include "shell/plugins/command_table_plugin.hpp"
#include "shell/plugins/service_plugins.hpp"
#include "state/settings_store.hpp"

namespace orrely::shell::plugins {

bool is_valid_store_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

namespace {

// Resource ids handed to the page stand for stores of the shared registry, so the page and the
// native code read and write the same in-memory object.
class StorePlugin : public CommandTablePlugin {
  public:
    StorePlugin() : CommandTablePlugin("store") {
        on_now("load", [this](const InvokeContext& ctx, const nlohmann::json& args) {
            std::string name = text_arg(args, "load", "path");
            if (!is_valid_store_name(name)) {
                throw StoreError("invalid store path `" + name +
                                 "`: a store is a file name in the data directory");
            }
            auto store = SettingsStore::open_in_data_dir(ctx.app, name);
            std::lock_guard lock(mutex_);
            std::uint32_t rid = next_rid_++;
            stores_[rid] = std::move(store);
            return nlohmann::json(rid);
        });
        on_now("get", [this](const InvokeContext&, const nlohmann::json& args) {
            auto value = store(args, "get")->get(text_arg(args, "get", "key"));
            return value ? nlohmann::json::array({*value, true}) : nlohmann::json::array({nullptr, false});
        });
        on_now("set", [this](const InvokeContext&, const nlohmann::json& args) {
            auto target = store(args, "set");
            target->set(text_arg(args, "set", "key"), value_arg(args, "value"));
            return nlohmann::json(nullptr);
        });
        on_now("delete", [this](const InvokeContext&, const nlohmann::json& args) {
            auto target = store(args, "delete");
            return nlohmann::json(target->remove(text_arg(args, "delete", "key")));
        });
        // A small file written on the main thread; the store writes it atomically.
        on_now("save", [this](const InvokeContext&, const nlohmann::json& args) {
            store(args, "save")->save();
            return nlohmann::json(nullptr);
        });
    }

  private:
    std::shared_ptr<SettingsStore> store(const nlohmann::json& args, const std::string& command) {
        std::uint32_t rid = id_arg(args, command, "rid");
        std::lock_guard lock(mutex_);
        auto it = stores_.find(rid);
        if (it == stores_.end()) throw StoreError("resource id " + std::to_string(rid) + " is invalid");
        return it->second;
    }

    std::mutex mutex_;
    std::uint32_t next_rid_ = 1;
    std::map<std::uint32_t, std::shared_ptr<SettingsStore>> stores_;
};

}  // namespace

std::unique_ptr<Plugin> make_store_plugin() {
    return std::make_unique<StorePlugin>();
}

}  // namespace orrely::shell::plugins
