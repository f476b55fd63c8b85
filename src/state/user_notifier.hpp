#pragma once
#include <string>

#include "state/app_handle.hpp"

namespace orrely {

// Tells the user something outside the window, which may be hidden: a desktop notification. The
// shell puts an implementation under the application handle's management, keyed by this type;
// without one nothing is shown. notify must return at once (no waiting on a session bus), as the
// tracker calls it.
class UserNotifier {
  public:
    virtual ~UserNotifier() = default;
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

inline void notify_user(const AppHandle& app, const std::string& title, const std::string& body) {
    if (auto* notifier = app.try_state<UserNotifier>()) notifier->notify(title, body);
}

}  // namespace orrely
