#include "platform/wayland/wlroots_backend.hpp"

#include <glib-unix.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "common/panic.hpp"
#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "platform/wayland/wayland_observer.hpp"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace orrely::platform::wayland {

struct WlrootsBackend::Toplevel {
    WlrootsBackend* backend;
    zwlr_foreign_toplevel_handle_v1* handle;
    std::uint64_t id;
    std::optional<std::string> title;
    std::string app_id;
    bool activated = false;
    // What arrived since the last done.
    std::optional<std::string> pending_title;
    std::optional<std::string> pending_app_id;
    std::optional<bool> pending_activated;
};

std::shared_ptr<WlrootsBackend> WlrootsBackend::create(WaylandOptions options, const char* display_name) {
    wl_display* display = wl_display_connect(display_name);
    if (!display) return nullptr;
    std::shared_ptr<WlrootsBackend> backend(new WlrootsBackend(std::move(options), display));
    if (!backend->start()) return nullptr;
    return backend;
}

WlrootsBackend::WlrootsBackend(WaylandOptions options, wl_display* display)
    : options_(std::move(options)), display_(display) {}

WlrootsBackend::~WlrootsBackend() {
    if (fd_source_) g_source_remove(fd_source_);
    if (debounce_source_) g_source_remove(debounce_source_);
    if (system_bus_) {
        if (sleep_subscription_) g_dbus_connection_signal_unsubscribe(system_bus_, sleep_subscription_);
        g_object_unref(system_bus_);
    }
    for (auto& [id, toplevel] : toplevels_) zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
    if (idle_notification_) ext_idle_notification_v1_destroy(idle_notification_);
    if (idle_notifier_) ext_idle_notifier_v1_destroy(idle_notifier_);
    if (kde_idle_timeout_) org_kde_kwin_idle_timeout_release(kde_idle_timeout_);
    if (kde_idle_) org_kde_kwin_idle_destroy(kde_idle_);
    if (manager_) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

bool WlrootsBackend::start() {
    static const wl_registry_listener registry_listener = {&WlrootsBackend::on_global,
                                                           &WlrootsBackend::on_global_remove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registry_listener, this);
    if (wl_display_roundtrip(display_) < 0 || !manager_) return false;

    if (seat_ && idle_notifier_) {
        static const ext_idle_notification_v1_listener listener = {
            [](void* self, ext_idle_notification_v1*) { static_cast<WlrootsBackend*>(self)->set_idle(true); },
            [](void* self, ext_idle_notification_v1*) { static_cast<WlrootsBackend*>(self)->set_idle(false); },
        };
        idle_notification_ = ext_idle_notifier_v1_get_idle_notification(
            idle_notifier_, static_cast<uint32_t>(options_.idle_threshold.count()), seat_);
        ext_idle_notification_v1_add_listener(idle_notification_, &listener, this);
        idle_protocol_ = "ext-idle-notify";
    } else if (seat_ && kde_idle_) {
        static const org_kde_kwin_idle_timeout_listener listener = {
            [](void* self, org_kde_kwin_idle_timeout*) { static_cast<WlrootsBackend*>(self)->set_idle(true); },
            [](void* self, org_kde_kwin_idle_timeout*) { static_cast<WlrootsBackend*>(self)->set_idle(false); },
        };
        kde_idle_timeout_ =
            org_kde_kwin_idle_get_idle_timeout(kde_idle_, seat_, static_cast<uint32_t>(options_.idle_threshold.count()));
        org_kde_kwin_idle_timeout_add_listener(kde_idle_timeout_, &listener, this);
        idle_protocol_ = "kde-idle";
    }

    if (options_.watch_sleep) watch_sleep();
    // The toplevels and their first properties arrive in the next two round trips; the one active
    // then is the starting point, as the workspace reports only changes.
    announce_ = false;
    if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) return false;
    announce_ = true;
    fd_source_ = g_unix_fd_add(wl_display_get_fd(display_), G_IO_IN, &WlrootsBackend::on_readable, this);
    return true;
}

Backend WlrootsBackend::backend() {
    auto self = shared_from_this();
    class Idle : public IdleTimeSource {
      public:
        explicit Idle(std::weak_ptr<WlrootsBackend> backend) : backend_(std::move(backend)) {}
        std::optional<std::uint64_t> idle_time_ns() override {
            auto backend = backend_.lock();
            if (!backend || backend->idle_protocol().empty()) return std::nullopt;
            return backend->idle_ns();
        }

      private:
        std::weak_ptr<WlrootsBackend> backend_;
    };
    return Backend{self, self, self, std::make_shared<Idle>(self)};
}

// --- protocol events (main context) ---

void WlrootsBackend::on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                               uint32_t version) {
    auto* self = static_cast<WlrootsBackend*>(data);
    (void)version;
    if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && !self->manager_) {
        static const zwlr_foreign_toplevel_manager_v1_listener listener = {&WlrootsBackend::on_toplevel,
                                                                           &WlrootsBackend::on_finished};
        self->manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, 1));
        zwlr_foreign_toplevel_manager_v1_add_listener(self->manager_, &listener, self);
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
        self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 && !self->idle_notifier_) {
        self->idle_notifier_ = static_cast<ext_idle_notifier_v1*>(
            wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0 && !self->kde_idle_) {
        self->kde_idle_ =
            static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
    }
}

void WlrootsBackend::on_global_remove(void*, wl_registry*, uint32_t) {}

void WlrootsBackend::on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                                 zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WlrootsBackend*>(data);
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->backend = self;
    toplevel->handle = handle;
    toplevel->id = ++self->next_toplevel_;
    static const zwlr_foreign_toplevel_handle_v1_listener listener = {
        .title =
            [](void* t, zwlr_foreign_toplevel_handle_v1*, const char* title) {
                static_cast<Toplevel*>(t)->pending_title = title ? title : "";
            },
        .app_id =
            [](void* t, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
                static_cast<Toplevel*>(t)->pending_app_id = app_id ? app_id : "";
            },
        .output_enter = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .state =
            [](void* t, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
                bool activated = false;
                const auto* values = static_cast<const uint32_t*>(states->data);
                for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
                    if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
                static_cast<Toplevel*>(t)->pending_activated = activated;
            },
        .done =
            [](void* t, zwlr_foreign_toplevel_handle_v1*) {
                auto* toplevel = static_cast<Toplevel*>(t);
                toplevel->backend->on_done(*toplevel);
            },
        .closed =
            [](void* t, zwlr_foreign_toplevel_handle_v1*) {
                auto* toplevel = static_cast<Toplevel*>(t);
                toplevel->backend->on_closed(*toplevel);
            },
    };
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, toplevel.get());
    self->toplevels_.emplace(toplevel->id, std::move(toplevel));
}

void WlrootsBackend::on_finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    auto* self = static_cast<WlrootsBackend*>(data);
    std::fprintf(stderr, "orrely: the compositor stopped reporting windows; window activity is not recorded\n");
    zwlr_foreign_toplevel_manager_v1_destroy(self->manager_);
    self->manager_ = nullptr;
}

gboolean WlrootsBackend::on_readable(gint, GIOCondition, gpointer self) {
    auto* backend = static_cast<WlrootsBackend*>(self);
    if (wl_display_dispatch(backend->display_) < 0) {
        std::fprintf(stderr, "orrely: the Wayland connection was lost; window activity is not recorded\n");
        backend->fd_source_ = 0;
        return G_SOURCE_REMOVE;
    }
    wl_display_flush(backend->display_);
    return G_SOURCE_CONTINUE;
}

gboolean WlrootsBackend::on_debounce(gpointer self) {
    auto* backend = static_cast<WlrootsBackend*>(self);
    backend->debounce_source_ = 0;
    if (backend->deactivated_) {
        auto it = backend->toplevels_.find(*backend->deactivated_);
        if (it != backend->toplevels_.end()) backend->deactivate(*it->second, true);
        else if (backend->active_ && backend->active_->toplevel == *backend->deactivated_)
            backend->active_.reset();
        backend->deactivated_.reset();
    }
    return G_SOURCE_REMOVE;
}

void WlrootsBackend::on_done(Toplevel& toplevel) {
    if (toplevel.pending_app_id) toplevel.app_id = *std::exchange(toplevel.pending_app_id, std::nullopt);
    const int key = application_key(toplevel.app_id);
    if (toplevel.pending_title) {
        std::optional<std::string> title = *std::exchange(toplevel.pending_title, std::nullopt);
        if (title != toplevel.title) {
            toplevel.title = title;
            {
                std::lock_guard lock(mutex_);
                titles_[toplevel.id] = title;
            }
            if (watched(key, toplevel.id, kTitleChangedNotification)) {
                // Reported for good only by an observer made for this activation; one made before
                // may be replaced before its report is handled, and the change is then reported
                // again once the new observer watches.
                if (active_ == WindowKey{toplevel.id, key} &&
                    watched(key, toplevel.id, kTitleChangedNotification, active_since_))
                    active_title_ = title;
                deliver(key, toplevel.id, kTitleChangedNotification, WindowKey{toplevel.id, key});
            }
        }
    }
    if (toplevel.pending_activated) {
        const bool activated = *std::exchange(toplevel.pending_activated, std::nullopt);
        const bool was = std::exchange(toplevel.activated, activated);
        if (activated && !was) activate(toplevel);
        else if (!activated && was) deactivate(toplevel);
    }
}

void WlrootsBackend::on_closed(Toplevel& toplevel) {
    const std::uint64_t id = toplevel.id;
    if (toplevel.activated) {
        toplevel.activated = false;
        deactivate(toplevel);
    }
    {
        std::lock_guard lock(mutex_);
        titles_.erase(id);
        for (auto it = focused_by_key_.begin(); it != focused_by_key_.end();)
            it = it->second == id ? focused_by_key_.erase(it) : std::next(it);
    }
    zwlr_foreign_toplevel_handle_v1_destroy(toplevel.handle);
    toplevels_.erase(id);  // `toplevel` is gone from here on
}

void WlrootsBackend::set_idle(bool idle) {
    std::lock_guard lock(mutex_);
    if (idle) idle_since_ = std::chrono::steady_clock::now();
    else idle_since_.reset();
}

std::uint64_t WlrootsBackend::idle_ns() const {
    std::lock_guard lock(mutex_);
    if (!idle_since_) return 0;
    // "Idle" comes once the threshold has passed without input: the last input was that long
    // before it.
    const auto idle = std::chrono::steady_clock::now() - *idle_since_ +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.idle_threshold);
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(idle).count());
}

void WlrootsBackend::activate(Toplevel& toplevel) {
    if (debounce_source_) {
        g_source_remove(debounce_source_);
        debounce_source_ = 0;
    }
    const int key = application_key(toplevel.app_id);
    const WindowKey window{toplevel.id, key};
    const bool reactivated = deactivated_ == toplevel.id;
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
        focused_by_key_[key] = toplevel.id;
    }
    auto identity = identify(toplevel.app_id);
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

void WlrootsBackend::deactivate(Toplevel& toplevel, bool debounced) {
    if (!active_ || active_->toplevel != toplevel.id) return;
    // A compositor may deactivate a window a moment before it activates the next one: only a
    // deactivation that lasts means that no window is active (and the next window is an
    // activation, whatever its application).
    if (!debounced) {
        deactivated_ = toplevel.id;
        if (!debounce_source_)
            debounce_source_ = g_timeout_add(static_cast<guint>(options_.none_debounce.count()),
                                             &WlrootsBackend::on_debounce, this);
        return;
    }
    if (!toplevel.activated) active_.reset();
}

int WlrootsBackend::application_key(const std::string& app_id) {
    auto [it, added] = application_keys_.emplace(app_id, 0);
    if (added) it->second = kFirstApplicationKey + static_cast<int>(application_keys_.size());
    return it->second;
}

x11::AppIdentity WlrootsBackend::identify(const std::string& app_id) {
    // XWayland windows report their WM_CLASS class, which GTK spells with a capital first letter.
    if (g_ascii_strcasecmp(app_id.c_str(), options_.own_bundle_identifier.c_str()) == 0)
        return x11::AppIdentity{options_.own_bundle_identifier, options_.own_name};
    if (auto it = identity_cache_.find(app_id); it != identity_cache_.end()) return it->second;
    // The app id is meant to be the desktop file's name; some clients set a class-like name
    // instead, which desktop files name as their StartupWMClass.
    x11::WindowFacts facts;
    if (!app_id.empty()) {
        facts.gtk_application_id = app_id;
        facts.wm_class_class = app_id;
    }
    auto identity = x11::resolve_app_identity(facts);
    if (identity_cache_.size() > 256) identity_cache_.clear();
    identity_cache_.emplace(app_id, identity);
    return identity;
}

bool WlrootsBackend::watched(int key, std::uint64_t toplevel, const char* notification, std::uint64_t since) {
    std::lock_guard lock(mutex_);
    for (auto& weak : observers_)
        if (auto o = weak.lock(); o && o->watches_since(key, toplevel, notification, since)) return true;
    return false;
}

void WlrootsBackend::deliver(int key, std::uint64_t observed, const char* notification, WindowKey element) {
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

void WlrootsBackend::notify_workspace(WorkspaceNotification notification) {
    std::vector<Handler> to_run;
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, entry] : handlers_)
            if (entry.first == notification) to_run.push_back(entry.second);
    }
    // A handler's panic is recorded by the panic hook and ends that handler only.
    for (auto& handler : to_run) catch_panic(handler);
}

// logind announces sleep and wake with PrepareForSleep(true/false) on the system bus; only its
// owner is listened to, so no other client can fake the signal.
void WlrootsBackend::watch_sleep() {
    GError* error = nullptr;
    system_bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!system_bus_) {
        std::fprintf(stderr, "orrely: no system bus (%s); sleep and wake are not reported\n",
                     error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return;
    }
    g_dbus_connection_set_exit_on_close(system_bus_, FALSE);
    sleep_subscription_ = g_dbus_connection_signal_subscribe(
        system_bus_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
            gboolean going_to_sleep = FALSE;
            g_variant_get(parameters, "(b)", &going_to_sleep);
            static_cast<WlrootsBackend*>(self)->notify_workspace(
                going_to_sleep ? WorkspaceNotification::WillSleep : WorkspaceNotification::DidWake);
        },
        this, nullptr);
}

// --- Workspace ---

Workspace::Token WlrootsBackend::add_observer(WorkspaceNotification notification, Handler handler) {
    std::lock_guard lock(mutex_);
    auto token = ++next_token_;
    handlers_.emplace(token, std::make_pair(notification, std::move(handler)));
    return token;
}

void WlrootsBackend::remove_observer(Token token) {
    std::lock_guard lock(mutex_);
    handlers_.erase(token);
}

std::optional<RunningApplication> WlrootsBackend::frontmost_application() {
    std::lock_guard lock(mutex_);
    return frontmost_;
}

// --- Accessibility ---

ElementRef WlrootsBackend::create_application(int key) {
    if (key <= 0) return nullptr;
    return std::make_shared<WaylandElement>(weak_from_this(), key, 0);
}

std::shared_ptr<Observer> WlrootsBackend::create_observer(int key, ObserverCallback callback) {
    if (key <= 0) return nullptr;
    auto observer = std::make_shared<WaylandObserver>(weak_from_this(), key, std::move(callback));
    register_observer(observer);
    return observer;
}

// The compositor offers the toplevel list to every client that binds the manager.
bool WlrootsBackend::is_process_trusted(bool) {
    return true;
}

std::shared_ptr<ScriptObject> WlrootsBackend::application_with_bundle_identifier(const std::string&) {
    return nullptr;
}

// --- any thread ---

std::optional<std::string> WlrootsBackend::read_title(std::uint64_t toplevel) {
    std::lock_guard lock(mutex_);
    auto it = titles_.find(toplevel);
    if (it == titles_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint64_t> WlrootsBackend::focused_toplevel_of(int key) {
    std::lock_guard lock(mutex_);
    auto it = focused_by_key_.find(key);
    if (it == focused_by_key_.end()) return std::nullopt;
    return it->second;
}

bool WlrootsBackend::watches_title_of(const std::string& title) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, known] : titles_) {
        if (known != title) continue;
        for (auto& weak : observers_)
            if (auto o = weak.lock(); o && o->watches_toplevel(id, kTitleChangedNotification)) return true;
    }
    return false;
}

void WlrootsBackend::register_observer(const std::shared_ptr<WaylandObserver>& observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [](const auto& w) { return w.expired(); });
    observers_.push_back(observer);
}

namespace {
struct WatchRequest {
    std::weak_ptr<WlrootsBackend> backend;
    std::uint64_t toplevel;
    int key;
};
}  // namespace

void WlrootsBackend::watch_title(std::uint64_t toplevel, int key) {
    auto request = std::make_unique<WatchRequest>(WatchRequest{weak_from_this(), toplevel, key});
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* r = static_cast<WatchRequest*>(data);
            if (auto backend = r->backend.lock()) backend->start_watching(r->toplevel, r->key);
            return G_SOURCE_REMOVE;
        },
        request.release(), [](gpointer data) { std::unique_ptr<WatchRequest>(static_cast<WatchRequest*>(data)); });
}

void WlrootsBackend::start_watching(std::uint64_t toplevel, int key) {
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
