#include "platforms/macos/send_window.hpp"

#include <array>
#include <utility>

#include "common/time.hpp"
#include "platform/backend.hpp"
#include "tracker/notification.hpp"

namespace orrely::capture {

Mutex<std::optional<std::string>>& current_bundle_identifier() {
    static auto* value = new Mutex<std::optional<std::string>>();  // shared with detached threads
    return *value;
}

Mutex<std::optional<std::string>>& current_app_name() {
    static auto* value = new Mutex<std::optional<std::string>>();  // shared with detached threads
    return *value;
}

namespace {
// Browsers whose active tab address is read, by identifier: the macOS bundle identifiers (some are
// also Flatpak ids) and the desktop-file ids the Linux packages install.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kBrowsers{{
    {"com.apple.Safari", "currentTab"},
    {"com.google.Chrome", "activeTab"},
    {"com.brave.Browser", "activeTab"},
    {"com.vivaldi.Vivaldi", "activeTab"},
    {"org.chromium.Thorium", "activeTab"},
    {"org.chromium.Chromium", "activeTab"},
    {"com.operasoftware.Opera", "activeTab"},
    {"company.thebrowser.Browser", "activeTab"},
    {"firefox", "activeTab"},
    {"firefox-esr", "activeTab"},
    {"org.mozilla.firefox", "activeTab"},
    {"google-chrome", "activeTab"},
    {"google-chrome-beta", "activeTab"},
    {"google-chrome-unstable", "activeTab"},
    {"chromium", "activeTab"},
    {"chromium-browser", "activeTab"},
    {"brave-browser", "activeTab"},
    {"vivaldi-stable", "activeTab"},
    {"opera", "activeTab"},
    {"com.opera.Opera", "activeTab"},
    {"microsoft-edge", "activeTab"},
    {"microsoft-edge-beta", "activeTab"},
    {"com.microsoft.Edge", "activeTab"},
    {"thorium-browser", "activeTab"},
    {"librewolf", "activeTab"},
    {"io.gitlab.librewolf-community", "activeTab"},
    {"org.gnome.Epiphany", "activeTab"},
}};
}  // namespace

std::optional<std::string_view> browser_tab_selector(std::string_view bundle_identifier) {
    for (const auto& [id, selector] : kBrowsers)
        if (id == bundle_identifier) return selector;
    return std::nullopt;
}

std::optional<std::string> get_browser_url(const std::string& bundle_identifier) {
    auto selector = browser_tab_selector(bundle_identifier);
    if (!selector) return std::nullopt;
    auto app = platform::scripting_bridge().application_with_bundle_identifier(bundle_identifier);
    if (!app) return std::nullopt;
    auto windows = app->perform_selector("windows");
    if (!windows) return std::nullopt;
    auto window = windows->perform_selector("firstObject");
    if (!window) return std::nullopt;
    auto tab = window->perform_selector(std::string(*selector));
    if (!tab) return std::nullopt;
    auto url = tab->perform_selector("URL");
    if (!url) return std::nullopt;
    return url->text();
}

void send_window(const platform::ElementRef& window) {
    // Stamped first: the time the change was observed, not the time the reads finish.
    const LocalDateTime observed_at = now_local();

    std::optional<std::string> bundle_identifier = *current_bundle_identifier().lock();
    std::optional<std::string> app_name = *current_app_name().lock();

    std::optional<std::string> title;
    if (window) title = window->copy_string_attribute(platform::kTitleAttribute);

    std::optional<std::string> url;
    if (bundle_identifier && browser_tab_selector(*bundle_identifier))
        url = get_browser_url(*bundle_identifier);

    tracker::Window snapshot{std::move(title),
                             std::move(url),
                             std::move(app_name),
                             std::move(bundle_identifier),
                             observed_at,
                             observed_at,
                             0};
    notification::notification_channel().send(notification::NewWindow{std::move(snapshot)});
}

}  // namespace orrely::capture
