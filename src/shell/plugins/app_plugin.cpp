#include <webkit2/webkit2.h>

#include "shell/plugins/command_table_plugin.hpp"
#include "shell/plugins/simple_plugins.hpp"

namespace orrely::shell::plugins {
namespace {

class AppPlugin : public CommandTablePlugin {
  public:
    AppPlugin() : CommandTablePlugin("app") {
        on_now("name", [](const InvokeContext& ctx, const nlohmann::json&) {
            return nlohmann::json(ctx.app.config().product_name);
        });
        on_now("version", [](const InvokeContext& ctx, const nlohmann::json&) {
            return nlohmann::json(ctx.app.config().version.to_string());
        });
        on_now("shell_version", [](const InvokeContext&, const nlohmann::json&) {
            return nlohmann::json(std::to_string(webkit_get_major_version()) + "." +
                                  std::to_string(webkit_get_minor_version()) + "." +
                                  std::to_string(webkit_get_micro_version()));
        });
    }
};

class UnsupportedPlugin : public CommandTablePlugin {
  public:
    explicit UnsupportedPlugin(const std::string& name) : CommandTablePlugin(name) {}
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin() {
    return std::make_unique<AppPlugin>();
}
std::unique_ptr<Plugin> make_unsupported_plugin(const std::string& name) {
    return std::make_unique<UnsupportedPlugin>(name);
}

}  // namespace orrely::shell::plugins
