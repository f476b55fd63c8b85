#include "shell/window_control.hpp"

namespace orrely::shell {

WindowControl* main_window(const AppHandle& app) {
    Windows* windows = app.try_state<Windows>();
    return windows ? windows->get("main") : nullptr;
}

}  // namespace orrely::shell
