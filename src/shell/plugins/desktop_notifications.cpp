#include "shell/plugins/desktop_notifications.hpp"

#include <libnotify/notify.h>

#include <mutex>

#include "common/errors.hpp"

namespace orrely::shell::plugins {
namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

class LibnotifyNotifications : public DesktopNotifications {
  public:
    explicit LibnotifyNotifications(std::string app_name) : app_name_(std::move(app_name)) {}

    bool available() override {
        std::lock_guard lock(mutex_);
        if (!init()) return false;
        char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
        bool ok = notify_get_server_info(&name, &vendor, &version, &spec);
        g_free(name);
        g_free(vendor);
        g_free(version);
        g_free(spec);
        return ok;
    }

    void show(const std::string& title, const std::optional<std::string>& body,
              const std::optional<std::string>& icon) override {
        std::lock_guard lock(mutex_);
        if (!init()) throw Error("the desktop notification service cannot be reached");
        std::unique_ptr<NotifyNotification, GObjectUnref> note(notify_notification_new(
            title.c_str(), body ? body->c_str() : nullptr, icon ? icon->c_str() : nullptr));
        GError* raw = nullptr;
        if (!notify_notification_show(note.get(), &raw)) {
            std::unique_ptr<GError, GErrorFree> error(raw);
            throw Error(std::string("failed to show the notification: ") +
                        (error ? error->message : "the notification service did not answer"));
        }
    }

  private:
    bool init() {
        // notify_init only records the name; asking the service happens per call.
        return notify_is_initted() || notify_init(app_name_.c_str());
    }

    std::string app_name_;
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<DesktopNotifications> make_libnotify_notifications(const std::string& app_name) {
    return std::make_shared<LibnotifyNotifications>(app_name);
}

}  // namespace orrely::shell::plugins
