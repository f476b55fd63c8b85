#pragma once
#include <memory>

#include "shell/plugin.hpp"
#include "shell/plugins/desktop_notifications.hpp"
#include "shell/plugins/dialog_service.hpp"

namespace orrely::shell::plugins {

// "notification": permission queries and notify over the desktop's notification service. Its page
// script replaces the page's Notification object.
std::unique_ptr<Plugin> make_notification_plugin(
    std::shared_ptr<DesktopNotifications> notifications = nullptr);

// "dialog": message, ask, confirm, open, save. Its page script replaces alert and confirm. At setup it
// puts the blocking file dialogs for the commands (commands::FileDialogs) under management.
std::unique_ptr<Plugin> make_dialog_plugin(std::shared_ptr<DialogService> dialogs = nullptr);

// "window": hide, minimize, start_dragging, internal_toggle_maximize and the window queries. Its page
// script makes elements marked data-drag-region move the window.
std::unique_ptr<Plugin> make_window_plugin();

}  // namespace orrely::shell::plugins
