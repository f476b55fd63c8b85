#include "shell/web_context.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>

#include "common/errors.hpp"
#include "common/panic.hpp"
#include "shell/asset_response.hpp"
#include "state/build_config.hpp"
#include "state/private_files.hpp"

namespace orrely::shell {
namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto* map = static_cast<const AssetMap*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetResponse answer;
    try {
        answer = resolve_asset(*map, uri ? uri : "", build::kAnalyticsHost);
    } catch (const std::exception& e) {
        answer = {500, "text/plain", e.what()};
    }
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Setting the headers replaces the content type given above, so it goes in with them.
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAssetOrigin).c_str());
    if (!answer.content_security_policy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::filesystem::path xdg_dir(const char* variable, const char* home_relative, const std::string& bundle) {
    if (const char* value = std::getenv(variable); value && *value == '/')
        return std::filesystem::path(value) / bundle;
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        return std::filesystem::path(home) / home_relative / bundle;
    }
    throw IoError(std::string("neither ") + variable + " nor HOME names an absolute directory");
}

#ifdef ORRELY_TEST_AUTOMATION
WebKitWebView* g_automation_view = nullptr;  // the main view, handed to a WebDriver session

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    g_signal_connect(
        session, "create-web-view",
        G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* { return g_automation_view; }),
        nullptr);
}
#endif

}  // namespace

std::filesystem::path app_cache_dir(const std::string& bundle_identifier) {
    return xdg_dir("XDG_CACHE_HOME", ".cache", bundle_identifier);
}

std::filesystem::path write_runtime_file(const AppHandle& app, const std::string& name,
                                         std::span<const unsigned char> bytes) {
    std::filesystem::path dir;
    try {
        dir = app_cache_dir(app.config().bundle_identifier);
    } catch (const IoError&) {
        // Without a home the start fails in setup, with the data directory's own error; until
        // then the tray icon needs a file somewhere.
        static const std::filesystem::path fallback = [] {
            gchar* made = g_dir_make_tmp("orrely-XXXXXX", nullptr);
            std::filesystem::path path = made ? made : g_get_tmp_dir();
            g_free(made);
            return path;
        }();
        dir = fallback;
    }
    prepare_private_dir(dir);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) throw IoError("cannot create " + dir.string());
    std::filesystem::path file = dir / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw IoError("cannot write " + file.string());
    return file;
}

WebContextSetup create_web_context(const AppHandle& app, const Context& context) {
    if (!context.assets) throw ShellError("no interface assets were given to the shell");
    const std::string& bundle = context.config.bundle_identifier;
    WebKitWebsiteDataManager* manager = nullptr;
    try {
        // Our directories exist, private, before the web engine creates anything inside them.
        std::filesystem::path data_dir = app.app_local_data_dir();
        std::filesystem::path cache_dir = app_cache_dir(bundle);
        prepare_private_dir(data_dir);
        prepare_private_dir(cache_dir);
        std::filesystem::path data = data_dir / "webkit";
        std::filesystem::path cache = cache_dir / "webkit";
        manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                           data.c_str(), "base-cache-directory", cache.c_str(),
                                                           nullptr));
    } catch (const std::exception&) {
        // No home: setup stops the start with the data directory's error; the page keeps nothing.
        manager = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    const std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_asset,
                                           const_cast<AssetMap*>(context.assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    WebContextSetup setup{web, false};
#ifdef ORRELY_TEST_AUTOMATION
    // Test builds only, and only when a WebDriver launched us (it sets this variable).
    if (std::getenv("WEBKIT_INSPECTOR_SERVER")) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), nullptr);
        setup.automation = true;
    }
#endif
    return setup;
}

void register_automation_view(WebKitWebContext*, WebKitWebView* view) {
#ifdef ORRELY_TEST_AUTOMATION
    if (!g_automation_view) g_automation_view = view;
#else
    (void)view;
#endif
}

}  // namespace orrely::shell
