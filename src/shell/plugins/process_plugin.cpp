#include <limits>

#include "common/errors.hpp"
#include "shell/plugins/command_table_plugin.hpp"
#include "shell/plugins/process_control.hpp"
#include "shell/plugins/simple_plugins.hpp"
#include "shell/shell.hpp"

namespace orrely::shell::plugins {
namespace {

class ProcessPlugin : public CommandTablePlugin {
  public:
    ProcessPlugin() : CommandTablePlugin("process") {
        on("exit", [](const InvokeContext& ctx, const nlohmann::json& args, Responder respond) {
            auto code = value_arg(args, "code");
            int status = 0;
            if (code.is_number_integer() && code.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                code.get<std::int64_t>() <= std::numeric_limits<int>::max()) {
                status = code.get<int>();
            } else if (!code.is_null()) {
                respond(false, "invalid args `code` for command `exit`: invalid type: expected an integer");
                return;
            }
            respond(true, nullptr);
            // Like any exit, this is a request the application's run-event handler may refuse.
            if (Shell* shell = ctx.app.try_state<Shell>()) {
                shell->request_exit(status);
            } else {
                exit_process(status);
            }
        });
        // On success the process image is replaced and the call is never answered, as with any
        // relaunch; only a failure to start answers.
        on("restart", [](const InvokeContext&, const nlohmann::json&, Responder respond) {
            answer_now(respond, [] {
                restart_process();
                return nlohmann::json(nullptr);
            });
        });
    }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() {
    return std::make_unique<ProcessPlugin>();
}

}  // namespace orrely::shell::plugins
