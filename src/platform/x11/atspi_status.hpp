#pragma once
#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/accessibility_switch.hpp"

namespace orrely::platform::x11 {

// The accessibility switch of a Linux desktop: the property `IsEnabled` of `org.a11y.Status`, served
// by the accessibility bus's launcher (`org.a11y.Bus` on the session bus), and GNOME's lasting
// setting `org.gnome.desktop.interface toolkit-accessibility` where its schema is installed.
// Safe from any thread; every call waits at most `timeout` for the bus.
class AtspiStatusSwitch : public AccessibilitySwitch {
  public:
    // Without `session_address`, speaks over the process's shared session-bus connection; with it,
    // over a connection of its own to the address it gives.
    explicit AtspiStatusSwitch(std::function<std::optional<std::string>()> session_address = {},
                               int timeout_ms = 1000);
    ~AtspiStatusSwitch() override;
    AtspiStatusSwitch(const AtspiStatusSwitch&) = delete;
    AtspiStatusSwitch& operator=(const AtspiStatusSwitch&) = delete;

    // Asking never starts the launcher: a desktop that runs none has no accessibility bus (GTK
    // applications, this one included, start it for themselves when they start).
    std::optional<bool> is_enabled() override;
    bool enable() override;
    void forget_changes() override;

  private:
    // The session bus; a connection of its own is made on first use and again after it was lost.
    // Null when unreachable; otherwise a new reference.
    GDBusConnection* session();

    std::function<std::optional<std::string>()> session_address_;
    int timeout_ms_;
    std::mutex mutex_;
    GDBusConnection* connection_ = nullptr;
};

}  // namespace orrely::platform::x11
