#include "shell/plugins/command_table_plugin.hpp"

#include <limits>

#include "common/errors.hpp"
#include "common/panic.hpp"

namespace orrely::shell::plugins {
namespace {

[[noreturn]] void bad_arg(const std::string& command, const char* key, const std::string& reason) {
    throw Error(std::string("invalid args `") + key + "` for command `" + command + "`: " + reason);
}

const nlohmann::json* find_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

std::string not_supported_text(const std::string& plugin, const std::string& command) {
    return "Command plugin:" + plugin + "|" + command + " is not supported by this shell";
}

void answer_now(const Responder& respond, const std::function<nlohmann::json()>& body) {
    nlohmann::json value;
    try {
        value = body();
    } catch (const std::exception& e) {
        respond(false, e.what());
        return;
    }
    respond(true, std::move(value));
}

void answer_in_background(Responder respond, std::function<nlohmann::json()> body) {
    spawn_thread([respond = std::move(respond), body = std::move(body)] {
        try {
            answer_now(respond, body);
        } catch (...) {
            // A panic: the page gets an answer, the panic goes on to end this thread.
            respond(false, "the command panicked");
            throw;
        }
    });
}

std::string text_arg(const nlohmann::json& args, const std::string& command, const char* key) {
    auto value = optional_text_arg(args, command, key);
    if (!value) bad_arg(command, key, std::string("command ") + command + " missing required key " + key);
    return *value;
}

std::optional<std::string> optional_text_arg(const nlohmann::json& args, const std::string& command,
                                             const char* key) {
    const auto* value = find_arg(args, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) bad_arg(command, key, "invalid type: expected a string");
    return value->get<std::string>();
}

std::uint32_t id_arg(const nlohmann::json& args, const std::string& command, const char* key) {
    const auto* value = find_arg(args, key);
    if (!value) bad_arg(command, key, std::string("command ") + command + " missing required key " + key);
    // JSON from the page parses non-negative numbers as unsigned; values built in code may be signed.
    if (!value->is_number_integer() || value->get<std::int64_t>() < 0 ||
        value->get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        bad_arg(command, key, "invalid type: expected a resource id");
    }
    return value->get<std::uint32_t>();
}

std::optional<bool> optional_bool_arg(const nlohmann::json& args, const std::string& command,
                                      const char* key) {
    const auto* value = find_arg(args, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) bad_arg(command, key, "invalid type: expected a boolean");
    return value->get<bool>();
}

nlohmann::json value_arg(const nlohmann::json& args, const char* key) {
    const auto* value = find_arg(args, key);
    return value ? *value : nlohmann::json(nullptr);
}

void CommandTablePlugin::invoke(const InvokeContext& ctx, const std::string& command,
                                const nlohmann::json& args, Responder respond) {
    auto it = handlers_.find(command);
    if (it == handlers_.end()) {
        respond(false, not_supported_text(name_, command));
        return;
    }
    it->second(ctx, args, std::move(respond));
}

void CommandTablePlugin::on_now(
    const std::string& command,
    std::function<nlohmann::json(const InvokeContext&, const nlohmann::json&)> body) {
    on(command,
       [body = std::move(body)](const InvokeContext& ctx, const nlohmann::json& args, Responder respond) {
           answer_now(respond, [&] { return body(ctx, args); });
       });
}

void CommandTablePlugin::on_background(
    const std::string& command,
    std::function<nlohmann::json(const InvokeContext&, const nlohmann::json&)> body) {
    on(command, [body](const InvokeContext& ctx, const nlohmann::json& args, Responder respond) {
        answer_in_background(std::move(respond), [body, ctx, args] { return body(ctx, args); });
    });
}

}  // namespace orrely::shell::plugins
