#pragma once
#include <gio/gio.h>

#include <functional>

namespace orrely::platform::x11 {

// logind announces sleep and wake with PrepareForSleep(true/false) on the system bus. Only the
// owner of org.freedesktop.login1 is listened to, so no other client can fake the signal; the
// callback runs on the main context, like the other workspace notifications. Without a system bus
// (containers) it says so once on standard error and reports nothing.
class LogindSleepWatch {
  public:
    explicit LogindSleepWatch(std::function<void(bool going_to_sleep)> on_change);
    ~LogindSleepWatch();
    LogindSleepWatch(const LogindSleepWatch&) = delete;
    LogindSleepWatch& operator=(const LogindSleepWatch&) = delete;

  private:
    std::function<void(bool)> on_change_;
    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
};

}  // namespace orrely::platform::x11
