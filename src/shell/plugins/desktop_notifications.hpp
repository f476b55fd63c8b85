#pragma once
#include <memory>
#include <optional>
#include <string>

namespace orrely::shell::plugins {

// Posting notifications to the desktop. Calls may block on the session bus: call them from a worker.
class DesktopNotifications {
  public:
    virtual ~DesktopNotifications() = default;
    // True when a notification service answers on the session bus.
    virtual bool available() = 0;
    // Throws orrely::Error when the notification cannot be shown (no service, no bus).
    virtual void show(const std::string& title, const std::optional<std::string>& body,
                      const std::optional<std::string>& icon) = 0;
};

// The desktop's notification service through libnotify, as application `app_name`.
std::shared_ptr<DesktopNotifications> make_libnotify_notifications(const std::string& app_name);

}  // namespace orrely::shell::plugins
