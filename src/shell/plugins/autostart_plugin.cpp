#include "shell/plugins/autostart.hpp"
#include "shell/plugins/command_table_plugin.hpp"
#include "shell/plugins/executable_path.hpp"
#include "shell/plugins/simple_plugins.hpp"

namespace orrely::shell::plugins {
namespace {

Autostart autostart_of(const AppHandle& app) {
    return Autostart(app.config().bundle_identifier, app.config().product_name, current_executable_path());
}

class AutostartPlugin : public CommandTablePlugin {
  public:
    AutostartPlugin() : CommandTablePlugin("autostart") {
        on_now("enable", [](const InvokeContext& ctx, const nlohmann::json&) {
            autostart_of(ctx.app).enable();
            return nlohmann::json(nullptr);
        });
        on_now("disable", [](const InvokeContext& ctx, const nlohmann::json&) {
            autostart_of(ctx.app).disable();
            return nlohmann::json(nullptr);
        });
        on_now("is_enabled", [](const InvokeContext& ctx, const nlohmann::json&) {
            return nlohmann::json(autostart_of(ctx.app).is_enabled());
        });
    }
};

}  // namespace

std::unique_ptr<Plugin> make_autostart_plugin() {
    return std::make_unique<AutostartPlugin>();
}

}  // namespace orrely::shell::plugins
