#include "shell/plugins/command_table_plugin.hpp"
#include "shell/plugins/page_scripts.hpp"
#include "shell/plugins/service_plugins.hpp"

namespace orrely::shell::plugins {
namespace {

class OpenerPlugin : public CommandTablePlugin {
  public:
    explicit OpenerPlugin(Opener opener) : CommandTablePlugin("shell") {
        // Starting xdg-open does not wait for it, so this answers on the main thread.
        on_now("open", [opener = std::move(opener)](const InvokeContext&, const nlohmann::json& args) {
            opener.open(text_arg(args, "open", "path"));
            return nlohmann::json(nullptr);
        });
    }

    std::string init_script() const override { return opener_page_script(); }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(Opener opener) {
    return std::make_unique<OpenerPlugin>(std::move(opener));
}

}  // namespace orrely::shell::plugins
