#include "platforms/macos/send_window.hpp"

#include <array>
#include <utility>

#include "common/channel.hpp"
#include "common/panic.hpp"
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

namespace {

// The window the last activation snapshot was taken of, and how many activations there were: a
// snapshot is current while no activation came after it.
struct ActiveWindow {
    std::uint64_t generation = 0;
    platform::ElementRef window;
};
Mutex<ActiveWindow>& active_window() {
    static auto* value = new Mutex<ActiveWindow>();  // shared with detached threads
    return *value;
}

bool is_current(std::uint64_t generation) {
    return active_window().lock()->generation == generation;
}

struct Outgoing {
    notification::Notification message;
    std::uint64_t generation = 0;                   // snapshots only
    std::optional<std::string> browser_identifier;  // a snapshot whose address is still to read
};

// The queue of messages to the tracker and the thread that sends them, in order.
class OrderedSender {
  public:
    static OrderedSender& instance() {
        static auto* sender = new OrderedSender();  // its thread lives as long as the process
        return *sender;
    }
    void enqueue(Outgoing item) { queue_.send(std::move(item)); }

  private:
    OrderedSender() {
        spawn_thread([this] {
            for (;;) {
                auto item = queue_.recv();
                // A panic while one item is handled (recorded by the panic hook) costs that item,
                // not every later one.
                catch_panic([&] { deliver(std::move(item)); });
            }
        });
    }

    static void deliver(Outgoing item) {
        auto* new_window = std::get_if<notification::NewWindow>(&item.message);
        if (new_window) {
            if (!is_current(item.generation)) return;
            // The browser's answer may take a while (bounded by the backend); later snapshots wait
            // behind this one, so that none of them reaches the tracker before it.
            if (item.browser_identifier) new_window->window.url = get_browser_url(*item.browser_identifier);
            if (!is_current(item.generation)) return;
        }
        notification::notification_channel().send(std::move(item.message));
    }

    Channel<Outgoing> queue_;
};

}  // namespace

void send_in_order(notification::Notification message) {
    OrderedSender::instance().enqueue(Outgoing{std::move(message), 0, std::nullopt});
}

void send_window(const platform::ElementRef& window, SnapshotKind kind) {
    // Stamped first: the time the change was observed, not the time the reads finish.
    const LocalDateTime observed_at = now_local();

    std::uint64_t generation;
    {
        auto active = active_window().lock();
        if (kind == SnapshotKind::Activation) {
            ++active->generation;
            active->window = window;
        } else {
            const bool same = window && active->window ? window->same_element(*active->window)
                                                       : window == active->window;
            if (!same) return;  // a change of a window that is no longer the active one
        }
        generation = active->generation;
    }

    std::optional<std::string> bundle_identifier = *current_bundle_identifier().lock();
    std::optional<std::string> app_name = *current_app_name().lock();

    std::optional<std::string> title;
    if (window) title = window->copy_string_attribute(platform::kTitleAttribute);

    std::optional<std::string> browser;
    if (bundle_identifier && browser_tab_selector(*bundle_identifier)) browser = bundle_identifier;

    tracker::Window snapshot{std::move(title),
                             std::nullopt,
                             std::move(app_name),
                             std::move(bundle_identifier),
                             observed_at,
                             observed_at,
                             0};
    OrderedSender::instance().enqueue(
        Outgoing{notification::NewWindow{std::move(snapshot)}, generation, std::move(browser)});
}

}  // namespace orrely::capture
