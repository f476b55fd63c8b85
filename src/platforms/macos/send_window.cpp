#include "platforms/macos/send_window.hpp"

#include <array>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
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
    std::mutex mutex;
    std::condition_variable changed;  // a new activation, or an address read finished
    std::uint64_t generation = 0;
    platform::ElementRef window;
    // The activation that followed the last "none": the none's number and when it ended.
    std::optional<std::pair<std::uint64_t, SteadyInstant>> none_ended;
    // No window has been active since a "none" was sent (and none sent since then would say more).
    bool none = false;
};
ActiveWindow& active_window() {
    static auto* value = new ActiveWindow();  // shared with detached threads
    return *value;
}

bool is_current(std::uint64_t generation) {
    auto& active = active_window();
    std::lock_guard lock(active.mutex);
    return active.generation == generation;
}

// One browser address read for the snapshot of activation `generation`.
struct AddressRead {
    std::string bundle_identifier;
    std::uint64_t generation = 0;
    bool done = false;  // with `url`, under active_window().mutex
    std::optional<std::string> url;
};

// Reads browser addresses on a thread of its own, so that the snapshot waiting for one can be
// given up the moment another window becomes active.
class AddressReader {
  public:
    static AddressReader& instance() {
        static auto* reader = new AddressReader();  // its thread lives as long as the process
        return *reader;
    }
    void submit(std::shared_ptr<AddressRead> read) { queue_.send(std::move(read)); }

  private:
    AddressReader() {
        spawn_thread([this] {
            for (;;) {
                auto read = queue_.recv();
                std::optional<std::string> url;
                // A read for a snapshot that is outdated already is not asked for at all.
                if (is_current(read->generation))
                    catch_panic([&] { url = get_browser_url(read->bundle_identifier); });
                auto& active = active_window();
                {
                    std::lock_guard lock(active.mutex);
                    read->url = std::move(url);
                    read->done = true;
                }
                active.changed.notify_all();
            }
        });
    }

    Channel<std::shared_ptr<AddressRead>> queue_;
};

struct Outgoing {
    notification::Notification message;
    std::uint64_t generation = 0;                   // snapshots and "no window" only
    std::optional<std::string> browser_identifier;  // a snapshot whose address is still to read
};

// Makes `window` (null: none) the active window; returns the new activation's number. Snapshots
// of older activations still waiting to be sent are dropped.
std::uint64_t new_activation(const platform::ElementRef& window, SteadyInstant at) {
    auto& active = active_window();
    std::uint64_t generation;
    {
        std::lock_guard lock(active.mutex);
        if (window && !active.window) active.none_ended = std::pair(active.generation, at);
        generation = ++active.generation;
        active.window = window;
        active.none = false;
    }
    active.changed.notify_all();  // a snapshot waiting for an address is outdated now
    return generation;
}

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
        if (auto* none = std::get_if<notification::NoWindow>(&item.message)) {
            // Held until it has lasted kNoWindowHold: an activation within that time cancels it.
            const auto deadline = none->at.steady.value_or(std::chrono::steady_clock::now()) + kNoWindowHold;
            auto& active = active_window();
            std::unique_lock lock(active.mutex);
            active.changed.wait_until(lock, deadline, [&] { return active.generation != item.generation; });
            if (active.none_ended && active.none_ended->first == item.generation &&
                active.none_ended->second < deadline)
                return;
        }
        auto* new_window = std::get_if<notification::NewWindow>(&item.message);
        if (new_window) {
            if (!is_current(item.generation)) return;
            if (item.browser_identifier) {
                // The browser's answer may take a while (the backend bounds it); later snapshots
                // wait behind this one, so that none of them reaches the tracker before it, unless
                // another window becomes active meanwhile: this one is then dropped at once.
                auto read = std::make_shared<AddressRead>();
                read->bundle_identifier = *item.browser_identifier;
                read->generation = item.generation;
                AddressReader::instance().submit(read);
                auto& active = active_window();
                std::unique_lock lock(active.mutex);
                active.changed.wait(lock, [&] { return read->done || active.generation != item.generation; });
                if (active.generation != item.generation) return;
                new_window->window.url = std::move(read->url);
            }
        }
        notification::notification_channel().send(std::move(item.message));
    }

    Channel<Outgoing> queue_;
};

}  // namespace

void send_in_order(notification::Notification message) {
    OrderedSender::instance().enqueue(Outgoing{std::move(message), 0, std::nullopt});
}

void send_no_window(std::optional<Stamp> since) {
    const Stamp at = since.value_or(now_stamp());
    auto& active = active_window();
    std::uint64_t generation;
    {
        std::lock_guard lock(active.mutex);
        // Already without a window (our own window after a "none", or after another of ours): the
        // "none" sent first holds the moment it began, and a second one would cut its hold short.
        if (active.none) return;
        generation = ++active.generation;
        active.window = nullptr;
        active.none = true;
    }
    active.changed.notify_all();  // a snapshot waiting for an address is outdated now
    OrderedSender::instance().enqueue(Outgoing{notification::NoWindow{at}, generation, std::nullopt});
}

bool send_capture_lost(std::chrono::milliseconds wait) {
    const Stamp at = now_stamp();
    auto saved = std::make_shared<std::promise<bool>>();
    auto done = saved->get_future();
    new_activation(nullptr, std::chrono::steady_clock::now());
    send_in_order(notification::CaptureLost{at, std::move(saved)});
    return done.wait_for(wait) == std::future_status::ready && done.get();
}

void send_window(const platform::ElementRef& window, SnapshotKind kind) {
    // Stamped first: the time the change was observed, not the time the reads finish. The
    // monotonic stamp beside it measures the span, whatever the wall clock does meanwhile.
    const Stamp observed_at = now_stamp();

    std::uint64_t generation;
    if (kind == SnapshotKind::Activation) {
        generation = new_activation(window, observed_at.steady.value_or(std::chrono::steady_clock::now()));
    } else {
        auto& active = active_window();
        std::lock_guard lock(active.mutex);
        const bool same =
            window && active.window ? window->same_element(*active.window) : window == active.window;
        if (!same) return;  // a change of a window that is no longer the active one
        generation = active.generation;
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
                             observed_at.wall,
                             observed_at.wall,
                             0,
                             observed_at.steady,
                             window ? window->window_identity() : std::nullopt};
    OrderedSender::instance().enqueue(
        Outgoing{notification::NewWindow{std::move(snapshot)}, generation, std::move(browser)});
}

}  // namespace orrely::capture
