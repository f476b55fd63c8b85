#pragma once
#include <string>

#include "state/app_handle.hpp"

namespace orrely::shell {

// What plugins may do with an application window. Every method is callable from any thread (it runs
// on the main thread and waits there).
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    virtual std::string label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void set_focus() = 0;
    // The next set_focus presents the window with a launch's token (an xdg-activation token or a
    // startup-notification id) instead of as the application's own request; empty for none.
    virtual void set_startup_id(const std::string& id) { (void)id; }
    virtual bool is_visible() = 0;
    virtual void minimize() = 0;
    virtual void toggle_maximize() = 0;
    // Starts a window move driven by the pointer, as a press on a title bar would.
    virtual void start_dragging() = 0;
};

// The shell manages one of these (AppHandle::state<Windows>()): the application's windows by label.
class Windows {
  public:
    virtual ~Windows() = default;
    // nullptr when no window of that label exists.
    virtual WindowControl* get(const std::string& label) = 0;
};

// Shorthand: the window "main" through the handle's managed Windows; nullptr before the shell made it.
WindowControl* main_window(const AppHandle& app);

}  // namespace orrely::shell
