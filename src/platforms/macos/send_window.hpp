#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.hpp"
#include "platform/accessibility.hpp"

namespace orrely::capture {

// Identity of the frontmost application as last recorded by the workspace handler; each behind
// its own mutex, never held together.
Mutex<std::optional<std::string>>& current_bundle_identifier();
Mutex<std::optional<std::string>>& current_app_name();

// The message that names a browser window's tab ("activeTab" or "currentTab") for a supported
// browser, compared byte for byte; nullopt for any other identifier.
std::optional<std::string_view> browser_tab_selector(std::string_view bundle_identifier);

// The active tab's address of the browser with this identifier: its window list, the first
// window, that window's tab, the tab's URL. Absent when any step has no answer.
std::optional<std::string> get_browser_url(const std::string& bundle_identifier);

// Builds the snapshot of `window` (may be null) and sends it to the tracker as NewWindow.
void send_window(const platform::ElementRef& window);

}  // namespace orrely::capture
