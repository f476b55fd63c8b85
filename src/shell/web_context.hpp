#pragma once
#include <filesystem>
#include <span>
#include <string>

#include "shell/shell_types.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace orrely::shell {

struct WebContextSetup {
    WebKitWebContext* context = nullptr;  // owned by the caller
    bool automation = false;              // a WebDriver session may take the main view
};

// The web context: website data and cache under the application's own XDG directories, our scheme
// serving the asset map (secure, CORS-enabled). Throws ShellError/IoError.
WebContextSetup create_web_context(const AppHandle& app, const Context& context);

// $XDG_CACHE_HOME/<bundle id>, else $HOME/.cache/<bundle id>. Throws IoError without either.
std::filesystem::path app_cache_dir(const std::string& bundle_identifier);

// Writes bytes to a file of that name in the application's cache directory, returns its path.
std::filesystem::path write_runtime_file(const AppHandle& app, const std::string& name,
                                         std::span<const unsigned char> bytes);

// In test-automation builds, the view a WebDriver session gets; elsewhere nothing.
void register_automation_view(WebKitWebContext* context, WebKitWebView* view);

}  // namespace orrely::shell
