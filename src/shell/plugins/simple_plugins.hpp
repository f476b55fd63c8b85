#pragma once
#include <memory>
#include <string>

#include "shell/plugin.hpp"

namespace orrely::shell::plugins {

// "app": the application's name and version, and the version of the web engine the shell runs on.
std::unique_ptr<Plugin> make_app_plugin();
// "os": platform, family, os_type, arch, version, locale, exe_extension.
std::unique_ptr<Plugin> make_os_plugin();
// "event": listen / unlisten bookkeeping for the page, emit and emit_to to every page.
std::unique_ptr<Plugin> make_event_plugin();
// "process": exit and restart.
std::unique_ptr<Plugin> make_process_plugin();
// "autostart": the XDG autostart entry of the running executable.
std::unique_ptr<Plugin> make_autostart_plugin();
// A granted module this shell has no counterpart for ("menu", "tray", "path", "resources", the HTTP
// client "http"): every command answers not_supported_text.
std::unique_ptr<Plugin> make_unsupported_plugin(const std::string& name);

// True for event names the page may use: letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(const std::string& name);

}  // namespace orrely::shell::plugins
