#include "platform/wayland/toplevel_backend.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "common/panic.hpp"
#include "platform/wayland/wayland_observer.hpp"

namespace orrely::platform::wayland {

ToplevelBackend::~ToplevelBackend() {
    if (debounce_source_) g_source_remove(debounce_source_);
    if (first_report_timeout_) g_source_remove(first_report_timeout_);
    sleep_watch_.reset();
}

// --- main-context side ---

void ToplevelBackend::set_application(std::uint64_t id, int key, x11::AppIdentity identity) {
    auto& toplevel = toplevels_[id];
    toplevel.key = key;
    toplevel.identity = std::move(identity);
}

void ToplevelBackend::set_title(std::uint64_t id, std::optional<std::string> title) {
    auto& toplevel = toplevels_[id];
    if (title == toplevel.title) return;
    toplevel.title = title;
    {
        std::lock_guard lock(mutex_);
        titles_[id] = title;
    }
    const int key = toplevel.key;
    if (!watched(key, id, kTitleChangedNotification)) return;
    // Reported for good only by an observer made for this activation; one made before may be
    // replaced before its report is handled, and the change is then reported again once the new
    // observer watches.
    if (active_ == WindowKey{id, key} && watched(key, id, kTitleChangedNotification, active_since_))
        active_title_ = title;
    deliver(key, id, kTitleChangedNotification, WindowKey{id, key});
}

void ToplevelBackend::set_activated(std::uint64_t id, bool activated) {
    auto& toplevel = toplevels_[id];
    const bool was = std::exchange(toplevel.activated, activated);
    if (activated && !was)
        activate(id, toplevel);
    else if (!activated && was)
        deactivate(id);
}

void ToplevelBackend::remove_toplevel(std::uint64_t id) {
    set_activated(id, false);
    toplevels_.erase(id);
    std::lock_guard lock(mutex_);
    titles_.erase(id);
    for (auto it = focused_by_key_.begin(); it != focused_by_key_.end();)
        it = it->second == id ? focused_by_key_.erase(it) : std::next(it);
}

void ToplevelBackend::hold_first_report() {
    set_announce(false);
    if (first_report_timeout_) g_source_remove(first_report_timeout_);
    first_report_timeout_ = g_timeout_add(
        1000,
        [](gpointer self) {
            auto* backend = static_cast<ToplevelBackend*>(self);
            backend->first_report_timeout_ = 0;
            backend->set_announce(true);
            return G_SOURCE_REMOVE;
        },
        this);
}

void ToplevelBackend::release_first_report() {
    if (!first_report_timeout_) return;
    g_source_remove(first_report_timeout_);
    first_report_timeout_ = 0;
    set_announce(true);
}

void ToplevelBackend::reported_active(const std::string& window, int key, x11::AppIdentity identity,
                                      std::string title) {
    const auto previous = reported_active_;
    auto [it, added] = reported_.emplace(window, 0);
    if (added) it->second = ++next_reported_;
    const std::uint64_t id = it->second;
    set_application(id, key, std::move(identity));
    set_title(id, std::move(title));
    set_activated(id, true);
    reported_active_ = id;
    if (previous && previous != id) set_activated(*previous, false);
    release_first_report();
}

void ToplevelBackend::reported_none() {
    if (const auto previous = std::exchange(reported_active_, std::nullopt)) set_activated(*previous, false);
    release_first_report();
}

void ToplevelBackend::reported_title(const std::string& window, std::string title) {
    if (auto it = reported_.find(window); it != reported_.end()) set_title(it->second, std::move(title));
}

void ToplevelBackend::reported_closed(const std::string& window) {
    auto it = reported_.find(window);
    if (it == reported_.end()) return;
    if (reported_active_ == it->second) reported_active_.reset();
    remove_toplevel(it->second);
    reported_.erase(it);
}

void ToplevelBackend::forget_active() {
    if (debounce_source_) {
        g_source_remove(debounce_source_);
        debounce_source_ = 0;
    }
    deactivated_.reset();
    if (const auto previous = std::exchange(reported_active_, std::nullopt))
        if (auto it = toplevels_.find(*previous); it != toplevels_.end()) it->second.activated = false;
    for (auto& [id, toplevel] : toplevels_) toplevel.activated = false;
    active_.reset();
    active_title_.reset();
    active_identity_ = {};
}

gboolean ToplevelBackend::on_debounce(gpointer self) {
    auto* backend = static_cast<ToplevelBackend*>(self);
    backend->debounce_source_ = 0;
    if (auto id = std::exchange(backend->deactivated_, std::nullopt)) backend->deactivate(*id, true);
    return G_SOURCE_REMOVE;
}

void ToplevelBackend::activate(std::uint64_t id, Toplevel& toplevel) {
    if (debounce_source_) {
        g_source_remove(debounce_source_);
        debounce_source_ = 0;
    }
    const int key = toplevel.key;
    const WindowKey window{id, key};
    const bool reactivated = deactivated_ == id;
    deactivated_.reset();
    if (active_ == window || reactivated) {
        active_ = window;
        return;  // it never stopped being the active window for long
    }
    active_title_ = toplevel.title;
    active_since_ = registrations_.load();
    const auto previous = std::exchange(active_, window);
    {
        std::lock_guard lock(mutex_);
        focused_by_key_[key] = id;
    }
    const auto& identity = toplevel.identity;
    if (identity.bundle_identifier) {
        std::lock_guard lock(mutex_);
        if (last_window_of_.size() > 256) last_window_of_.clear();
        last_window_of_[*identity.bundle_identifier] = window;
    }
    const bool same_application = previous && previous->key == key && active_identity_ == identity;
    active_identity_ = identity;
    if (same_application) {
        if (!announce_) return;
        // Until the observer thread watches the application (it was activated a moment ago), a
        // focus change would reach nobody: it is announced as an activation instead.
        if (watched(key, 0, kFocusedWindowChangedNotification)) {
            deliver(key, 0, kFocusedWindowChangedNotification, window);
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        frontmost_ = RunningApplication{identity.bundle_identifier, identity.localized_name, key};
    }
    if (announce_) notify_workspace(WorkspaceNotification::DidActivateApplication);
}

void ToplevelBackend::deactivate(std::uint64_t id, bool debounced) {
    if (!active_ || active_->toplevel != id) return;
    // A compositor may deactivate a window a moment before it activates the next one: only a
    // deactivation that lasts means that no window is active (and the next window is an
    // activation, whatever its application).
    if (!debounced) {
        deactivated_ = id;
        if (!debounce_source_) {
            {
                std::lock_guard lock(mutex_);
                none_since_ = now_stamp();
            }
            debounce_source_ = g_timeout_add(static_cast<guint>(options_.none_debounce.count()),
                                             &ToplevelBackend::on_debounce, this);
        }
        return;
    }
    auto it = toplevels_.find(id);
    if (it != toplevels_.end() && it->second.activated) return;
    active_.reset();
    if (announce_) notify_workspace(WorkspaceNotification::NoActiveWindow);
}

int ToplevelBackend::application_key(const std::string& app_id) {
    auto [it, added] = application_keys_.emplace(app_id, 0);
    if (added) it->second = kFirstApplicationKey + static_cast<int>(application_keys_.size());
    return it->second;
}

x11::AppIdentity ToplevelBackend::identify(const std::string& app_id, x11::WindowFacts facts) {
    // XWayland windows report their WM_CLASS class, which GTK spells with a capital first letter.
    if (g_ascii_strcasecmp(app_id.c_str(), options_.own_bundle_identifier.c_str()) == 0 ||
        (facts.pid > 0 && facts.pid == static_cast<int>(getpid())))
        return x11::AppIdentity{options_.own_bundle_identifier, options_.own_name};
    std::string cache_key = app_id + '\n' + std::to_string(facts.pid) + '\n' +
                            facts.gtk_application_id.value_or("") + '\n' + facts.kde_desktop_file.value_or("") +
                            '\n' + facts.wm_class_instance.value_or("") + '\n' + facts.wm_class_class.value_or("");
    if (auto it = identity_cache_.find(cache_key); it != identity_cache_.end()) return it->second;
    // The app id is meant to be the desktop file's name; some clients set a class-like name
    // instead, which desktop files name as their StartupWMClass.
    if (!app_id.empty()) {
        if (!facts.gtk_application_id) facts.gtk_application_id = app_id;
        if (!facts.wm_class_class) facts.wm_class_class = app_id;
    }
    x11::read_process_facts(facts.pid, facts);
    auto identity = x11::resolve_app_identity(facts);
    if (identity_cache_.size() > 256) identity_cache_.clear();
    identity_cache_.emplace(std::move(cache_key), identity);
    return identity;
}

bool ToplevelBackend::watched(int key, std::uint64_t toplevel, const char* notification,
                              std::uint64_t since) {
    std::lock_guard lock(mutex_);
    for (auto& weak : observers_)
        if (auto o = weak.lock(); o && o->watches_since(key, toplevel, notification, since)) return true;
    return false;
}

void ToplevelBackend::deliver(int key, std::uint64_t observed, const char* notification, WindowKey element) {
    std::vector<std::shared_ptr<WaylandObserver>> targets;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(observers_, [](const auto& w) { return w.expired(); });
        for (auto& weak : observers_)
            if (auto o = weak.lock(); o && o->watches_since(key, observed, notification, 0))
                targets.push_back(std::move(o));
    }
    if (targets.empty()) return;
    auto e = std::make_shared<WaylandElement>(weak_from_this(), element.key, element.toplevel);
    for (auto& o : targets) o->fire(e, notification);
}

void ToplevelBackend::notify_workspace(WorkspaceNotification notification) {
    std::vector<Handler> to_run;
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, entry] : handlers_)
            if (entry.first == notification) to_run.push_back(entry.second);
    }
    // A handler's panic is recorded by the panic hook and ends that handler only.
    for (auto& handler : to_run) catch_panic(handler);
}

// Sleep and wake come from logind, whatever the display server.
void ToplevelBackend::watch_sleep() {
    sleep_watch_ = std::make_unique<x11::LogindSleepWatch>([this](bool going_to_sleep) {
        notify_workspace(going_to_sleep ? WorkspaceNotification::WillSleep : WorkspaceNotification::DidWake);
    });
}

// --- Workspace ---

Workspace::Token ToplevelBackend::add_observer(WorkspaceNotification notification, Handler handler) {
    std::lock_guard lock(mutex_);
    auto token = ++next_token_;
    handlers_.emplace(token, std::make_pair(notification, std::move(handler)));
    return token;
}

void ToplevelBackend::remove_observer(Token token) {
    std::lock_guard lock(mutex_);
    handlers_.erase(token);
}

std::optional<RunningApplication> ToplevelBackend::frontmost_application() {
    std::lock_guard lock(mutex_);
    return frontmost_;
}

std::optional<Stamp> ToplevelBackend::no_active_window_since() {
    std::lock_guard lock(mutex_);
    return none_since_;
}

// --- Accessibility ---

ElementRef ToplevelBackend::create_application(int key) {
    if (key <= 0) return nullptr;
    return std::make_shared<WaylandElement>(weak_from_this(), key, 0);
}

std::shared_ptr<Observer> ToplevelBackend::create_observer(int key, ObserverCallback callback) {
    if (key <= 0) return nullptr;
    auto observer = std::make_shared<WaylandObserver>(weak_from_this(), key, std::move(callback));
    register_observer(observer);
    return observer;
}

// The compositor tells every client it lets in; there is nothing to grant.
bool ToplevelBackend::is_process_trusted(bool) {
    return true;
}

std::shared_ptr<ScriptObject> ToplevelBackend::application_with_bundle_identifier(const std::string& id) {
    WindowKey window{};
    {
        std::lock_guard lock(mutex_);
        // The application's window that was active last: the one the snapshot being completed was
        // taken of, even when another application has come to the front since.
        auto it = last_window_of_.find(id);
        if (it == last_window_of_.end()) return nullptr;
        window = it->second;
    }
    const int pid = window.key < kFirstApplicationKey ? window.key : 0;
    return tab_reader_->tab_script(pid, window.toplevel, read_title(window.toplevel));
}

// --- any thread ---

std::optional<std::string> ToplevelBackend::read_title(std::uint64_t toplevel) {
    std::lock_guard lock(mutex_);
    auto it = titles_.find(toplevel);
    if (it == titles_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint64_t> ToplevelBackend::focused_toplevel_of(int key) {
    std::lock_guard lock(mutex_);
    auto it = focused_by_key_.find(key);
    if (it == focused_by_key_.end()) return std::nullopt;
    return it->second;
}

bool ToplevelBackend::watches_title_of(const std::string& title) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, known] : titles_) {
        if (known != title) continue;
        for (auto& weak : observers_)
            if (auto o = weak.lock(); o && o->watches_toplevel(id, kTitleChangedNotification)) return true;
    }
    return false;
}

void ToplevelBackend::register_observer(const std::shared_ptr<WaylandObserver>& observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [](const auto& w) { return w.expired(); });
    observers_.push_back(observer);
}

namespace {
struct WatchRequest {
    std::weak_ptr<ToplevelBackend> backend;
    std::uint64_t toplevel;
    int key;
};
}  // namespace

void ToplevelBackend::watch_title(std::uint64_t toplevel, int key) {
    auto request = std::make_unique<WatchRequest>(WatchRequest{weak_from_this(), toplevel, key});
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* r = static_cast<WatchRequest*>(data);
            if (auto backend = r->backend.lock()) backend->start_watching(r->toplevel, r->key);
            return G_SOURCE_REMOVE;
        },
        request.release(),
        [](gpointer data) { std::unique_ptr<WatchRequest>(static_cast<WatchRequest*>(data)); });
}

void ToplevelBackend::start_watching(std::uint64_t toplevel, int key) {
    // The active toplevel's title may have changed between its activation and now, while nobody
    // watched it (or while an observer that has just been replaced did, whose report is dropped).
    if (active_ != WindowKey{toplevel, key}) return;
    auto title = read_title(toplevel);
    if (title != active_title_) {
        active_title_ = title;
        deliver(key, toplevel, kTitleChangedNotification, WindowKey{toplevel, key});
    }
}

}  // namespace orrely::platform::wayland
