#include "common/errors.hpp"
#include "shell/plugins/command_table_plugin.hpp"
#include "shell/plugins/dialog_service.hpp"

namespace orrely::shell::plugins {
namespace {

[[noreturn]] void bad(const std::string& command, const char* key, const std::string& reason) {
    throw Error(std::string("invalid args `") + key + "` for command `" + command + "`: " + reason);
}

}  // namespace

FileDialogOptions parse_file_dialog_options(const nlohmann::json& args, const std::string& command) {
    FileDialogOptions options;
    nlohmann::json o = value_arg(args, "options");
    if (o.is_null()) return options;
    if (!o.is_object()) bad(command, "options", "invalid type: expected an object");
    options.title = optional_text_arg(o, command, "title");
    options.default_path = optional_text_arg(o, command, "defaultPath");
    options.directory = optional_bool_arg(o, command, "directory").value_or(false);
    options.multiple = optional_bool_arg(o, command, "multiple").value_or(false);
    nlohmann::json filters = value_arg(o, "filters");
    if (!filters.is_null()) {
        if (!filters.is_array()) bad(command, "options", "`filters` must be a list");
        for (const auto& f : filters) {
            if (!f.is_object()) bad(command, "options", "a filter must be an object");
            FileFilter filter;
            filter.name = optional_text_arg(f, command, "name").value_or("");
            nlohmann::json extensions = value_arg(f, "extensions");
            if (!extensions.is_array()) bad(command, "options", "a filter needs a list of extensions");
            for (const auto& e : extensions) {
                if (!e.is_string()) bad(command, "options", "an extension must be a string");
                filter.extensions.push_back(e.get<std::string>());
            }
            options.filters.push_back(std::move(filter));
        }
    }
    return options;
}

MessageOptions parse_message_options(const nlohmann::json& args, const std::string& command) {
    MessageOptions options;
    options.message = text_arg(args, command, "message");
    options.title = optional_text_arg(args, command, "title");
    auto kind = optional_text_arg(args, command, "kind").value_or("info");
    if (kind == "info") {
        options.kind = MessageKind::Info;
    } else if (kind == "warning") {
        options.kind = MessageKind::Warning;
    } else if (kind == "error") {
        options.kind = MessageKind::Error;
    } else {
        bad(command, "kind", "unknown variant `" + kind + "`, expected one of `info`, `warning`, `error`");
    }
    options.ok_label = optional_text_arg(args, command, "okLabel");
    options.cancel_label = optional_text_arg(args, command, "cancelLabel");
    return options;
}

}  // namespace orrely::shell::plugins
