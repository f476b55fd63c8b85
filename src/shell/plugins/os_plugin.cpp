#include "shell/plugins/command_table_plugin.hpp"
#include "shell/plugins/os_info.hpp"
#include "shell/plugins/simple_plugins.hpp"

namespace orrely::shell::plugins {
namespace {

class OsPlugin : public CommandTablePlugin {
  public:
    OsPlugin() : CommandTablePlugin("os") {
        text("platform", os_platform);
        text("family", os_family);
        text("os_type", os_type);
        text("arch", os_arch);
        text("version", os_version);
        text("exe_extension", os_exe_extension);
        on_now("locale", [](const InvokeContext&, const nlohmann::json&) {
            auto locale = os_locale();
            return locale ? nlohmann::json(*locale) : nlohmann::json(nullptr);
        });
    }

  private:
    void text(const std::string& command, std::string (*fact)()) {
        on_now(command,
               [fact](const InvokeContext&, const nlohmann::json&) { return nlohmann::json(fact()); });
    }
};

}  // namespace

std::unique_ptr<Plugin> make_os_plugin() {
    return std::make_unique<OsPlugin>();
}

}  // namespace orrely::shell::plugins
