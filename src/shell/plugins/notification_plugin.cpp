#include "common/errors.hpp"
#include "shell/plugins/command_table_plugin.hpp"
#include "shell/plugins/page_scripts.hpp"
#include "shell/plugins/ui_plugins.hpp"
#include "state/config.hpp"

namespace orrely::shell::plugins {
namespace {

// The desktop has no per-application permission: notifications are "granted" while a notification
// service is there to show them, and "denied" otherwise.
class NotificationPlugin : public CommandTablePlugin {
  public:
    explicit NotificationPlugin(std::shared_ptr<DesktopNotifications> service)
        : CommandTablePlugin("notification") {
        on_background("is_permission_granted", [service](const InvokeContext&, const nlohmann::json&) {
            return nlohmann::json(service->available());
        });
        auto state = [service](const InvokeContext&, const nlohmann::json&) {
            return nlohmann::json(service->available() ? "granted" : "denied");
        };
        on_background("request_permission", state);
        on_background("permission_state", state);
        auto notify = [service](const InvokeContext&, const nlohmann::json& args) {
            const nlohmann::json options = value_arg(args, "options");
            if (!options.is_object()) {
                throw Error("invalid args `options` for command `notify`: invalid type: expected an object");
            }
            auto title = optional_text_arg(options, "notify", "title");
            if (!title) throw Error("invalid args `options` for command `notify`: missing field `title`");
            service->show(*title, optional_text_arg(options, "notify", "body"),
                          optional_text_arg(options, "notify", "icon"));
            return nlohmann::json(nullptr);
        };
        on_background("notify", notify);
        on_background("show", notify);
    }

    std::string init_script() const override { return notification_page_script(); }
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin(std::shared_ptr<DesktopNotifications> notifications) {
    if (!notifications) notifications = make_libnotify_notifications(app_config().product_name);
    return std::make_unique<NotificationPlugin>(std::move(notifications));
}

}  // namespace orrely::shell::plugins
