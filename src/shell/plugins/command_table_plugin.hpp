#pragma once
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/plugin.hpp"

namespace orrely::shell::plugins {

// "Command plugin:<plugin>|<command> is not supported by this shell": the answer to granted commands
// that this desktop has no counterpart for.
std::string not_supported_text(const std::string& plugin, const std::string& command);

// Runs `body` on its own thread (started through spawn_thread) and answers with its value, or with
// the text of the exception it throws. A panic answers with a failure text before it ends the thread.
void answer_in_background(Responder respond, std::function<nlohmann::json()> body);

// Runs `body` at once and answers likewise.
void answer_now(const Responder& respond, const std::function<nlohmann::json()>& body);

// Argument readers; each throws orrely::Error "invalid args `<key>` for command `<command>`: ..."
// when the argument is missing (if required) or has the wrong type.
std::string text_arg(const nlohmann::json& args, const std::string& command, const char* key);
std::optional<std::string> optional_text_arg(const nlohmann::json& args, const std::string& command,
                                             const char* key);
std::uint32_t id_arg(const nlohmann::json& args, const std::string& command, const char* key);
std::optional<bool> optional_bool_arg(const nlohmann::json& args, const std::string& command,
                                      const char* key);
// The member `key` (any JSON), null when absent.
nlohmann::json value_arg(const nlohmann::json& args, const char* key);

// A plugin whose commands are looked up in a table. A granted command missing from the table is
// answered with not_supported_text.
class CommandTablePlugin : public Plugin {
  public:
    using Handler =
        std::function<void(const InvokeContext& ctx, const nlohmann::json& args, Responder respond)>;

    explicit CommandTablePlugin(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    void invoke(const InvokeContext& ctx, const std::string& command, const nlohmann::json& args,
                Responder respond) override;

    bool handles(const std::string& command) const { return handlers_.contains(command); }

  protected:
    void on(const std::string& command, Handler handler) { handlers_[command] = std::move(handler); }
    // A command answered at once on the main thread with the body's value.
    void on_now(const std::string& command,
                std::function<nlohmann::json(const InvokeContext&, const nlohmann::json&)> body);
    // A command whose body may block: it runs on its own thread.
    void on_background(const std::string& command,
                       std::function<nlohmann::json(const InvokeContext&, const nlohmann::json&)> body);

  private:
    std::string name_;
    std::map<std::string, Handler> handlers_;
};

}  // namespace orrely::shell::plugins
