#include "platforms/macos/window_change_handler.hpp"

#include <atomic>
#include <mutex>

#include "common/panic.hpp"
#include "common/time.hpp"
#include "platform/backend.hpp"
#include "platforms/macos/ax_observer_thread.hpp"
#include "platforms/macos/element_channel.hpp"
#include "platforms/macos/send_window.hpp"
#include "tracker/notification.hpp"

namespace orrely::capture {
namespace {
std::atomic<bool> g_registered{false};
std::once_flag g_register_once;
}  // namespace

void register_window_change_handler() {
    std::call_once(g_register_once, [] { g_registered.store(true); });
}

WindowChangeHandler::WindowChangeHandler() {
    if (!g_registered.load()) panic("WindowChangeHandler used before register_window_change_handler");
}

WindowChangeHandler::~WindowChangeHandler() {
    if (drop_flag_ != 0xff) return;
    auto& workspace = platform::workspace();
    for (auto token : tokens_) workspace.remove_observer(token);
}

bool WindowChangeHandler::init() {
    auto& workspace = platform::workspace();
    using platform::WorkspaceNotification;
    tokens_[0] = workspace.add_observer(WorkspaceNotification::DidActivateApplication,
                                        [this] { frontmost_app_changed(); });
    tokens_[1] = workspace.add_observer(WorkspaceNotification::WillSleep,
                                        [this] { did_receive_sleep_notification(); });
    tokens_[2] =
        workspace.add_observer(WorkspaceNotification::DidWake, [this] { did_receive_wake_notification(); });
    // A Linux desktop can have no active window at all; that time belongs to no window.
    tokens_[3] =
        workspace.add_observer(WorkspaceNotification::NoActiveWindow, [this] { no_active_window(); });
    drop_flag_ = 0xff;

    auto ends = element_channel();
    set_element_sender(std::move(ends.sender));
    spawn_thread(
        [receiver = std::move(ends.receiver)]() mutable { ax_observer_thread(std::move(receiver)); });
    return true;
}

void WindowChangeHandler::frontmost_app_changed() {
    ns_workspace_notification();
}
void WindowChangeHandler::did_receive_sleep_notification() {
    capture::did_receive_sleep_notification();
}
void WindowChangeHandler::did_receive_wake_notification() {
    capture::did_receive_wake_notification();
}
void WindowChangeHandler::no_active_window() {
    send_no_window(platform::workspace().no_active_window_since());
}

void ns_workspace_notification() {
    auto app = platform::workspace().frontmost_application();
    if (!app) return;
    const std::optional<std::string>& bundle_identifier = app->bundle_identifier;
    if (bundle_identifier && *bundle_identifier == kOwnBundleIdentifier) {
        // Orrely's own window is not recorded, nor credited to the window before it: from this
        // moment no window is in front, until another one comes. The identity and the observers
        // stay where they were; a change of the window before is no longer the active window's
        // and is dropped. Held like any "none", so a switch that passes through our window for
        // less than a second changes nothing.
        send_no_window(now_stamp());
        return;
    }

    *current_bundle_identifier().lock() = bundle_identifier;
    *current_app_name().lock() = app->localized_name;

    if (app->pid == -1) return;
    auto application = platform::accessibility().create_application(app->pid);
    if (!application) return;
    auto window = application->copy_element_attribute(platform::kFocusedWindowAttribute);
    if (!window) return;

    element_sender().send(ElementPair{AXPtrWrapper(std::move(application)), AXPtrWrapper(window)});
    send_window(window);
}

// Through the snapshots' queue: a snapshot taken before the sleep reaches the tracker before it.
// Stamped here, where the sleep and the wake are heard: the tracker may get to them later.
void did_receive_sleep_notification() {
    send_in_order(notification::SystemSleep{now_stamp()});
}

void did_receive_wake_notification() {
    send_in_order(notification::SystemWake{now_stamp()});
}

}  // namespace orrely::capture
