#include "shell/plugins/command_table_plugin.hpp"
#include "shell/plugins/service_plugins.hpp"

namespace orrely::shell::plugins {
namespace {

// Every command talks to the network or the disk, so each runs on its own thread.
class UpdaterPlugin : public CommandTablePlugin {
  public:
    explicit UpdaterPlugin(std::shared_ptr<Updater> updater) : CommandTablePlugin("updater") {
        on_background("check",
                      [updater](const InvokeContext&, const nlohmann::json&) { return updater->check(); });
        on_background("download", [updater](const InvokeContext&, const nlohmann::json& args) {
            updater->download(id_arg(args, "download", "rid"));
            return nlohmann::json(nullptr);
        });
        on_background("install", [updater](const InvokeContext&, const nlohmann::json& args) {
            updater->install(id_arg(args, "install", "rid"));
            return nlohmann::json(nullptr);
        });
        on_background("download_and_install", [updater](const InvokeContext&, const nlohmann::json& args) {
            updater->download_and_install(id_arg(args, "download_and_install", "rid"));
            return nlohmann::json(nullptr);
        });
    }
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() {
    return make_updater_plugin(std::make_shared<Updater>(configured_updater_settings()));
}

std::unique_ptr<Plugin> make_updater_plugin(std::shared_ptr<Updater> updater) {
    return std::make_unique<UpdaterPlugin>(std::move(updater));
}

}  // namespace orrely::shell::plugins
