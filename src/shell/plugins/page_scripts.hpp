#pragma once
#include <string>

namespace orrely::shell::plugins {

// Scripts the shell adds to every page at document start. Each calls its plugin's commands through
// the page bridge: window.webkit.messageHandlers.orrely.postMessage({cmd, args}).

// Elements marked data-drag-region move the window on a primary-button press
// ("plugin:window|start_dragging"); a double click toggles maximise ("internal_toggle_maximize").
std::string window_page_script();
// Links that open a new browsing context (target other than the page itself, or a modifier click)
// and window.open go to "plugin:shell|open" when they are http, https, mailto or tel addresses.
std::string opener_page_script();
// window.Notification backed by "plugin:notification|notify", "request_permission" and, once per
// page load, "is_permission_granted".
std::string notification_page_script();
// alert and confirm backed by "plugin:dialog|message" and "plugin:dialog|confirm" (both answer a
// promise: a native dialog does not block the page).
std::string dialog_page_script();

// All of the above, in that order.
std::string page_scripts();

}  // namespace orrely::shell::plugins
