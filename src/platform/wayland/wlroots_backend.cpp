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
    std::string app_id;
    bool seen = false;  // its first done has come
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
    : ToplevelBackend(std::move(options)), display_(display) {}

WlrootsBackend::~WlrootsBackend() {
    if (fd_source_) g_source_remove(fd_source_);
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
    set_announce(false);
    if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) return false;
    set_announce(true);
    fd_source_ = g_unix_fd_add(wl_display_get_fd(display_), G_IO_IN, &WlrootsBackend::on_readable, this);
    return true;
}

Backend WlrootsBackend::backend() {
    auto self = std::static_pointer_cast<WlrootsBackend>(shared_from_this());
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

void WlrootsBackend::on_done(Toplevel& toplevel) {
    if (toplevel.pending_app_id || !toplevel.seen) {
        if (toplevel.pending_app_id) toplevel.app_id = *std::exchange(toplevel.pending_app_id, std::nullopt);
        set_application(toplevel.id, application_key(toplevel.app_id), identify(toplevel.app_id));
    }
    toplevel.seen = true;
    if (toplevel.pending_title) set_title(toplevel.id, *std::exchange(toplevel.pending_title, std::nullopt));
    if (toplevel.pending_activated) set_activated(toplevel.id, *std::exchange(toplevel.pending_activated, std::nullopt));
}

void WlrootsBackend::on_closed(Toplevel& toplevel) {
    const std::uint64_t id = toplevel.id;
    remove_toplevel(id);
    zwlr_foreign_toplevel_handle_v1_destroy(toplevel.handle);
    toplevels_.erase(id);  // `toplevel` is gone from here on
}

void WlrootsBackend::set_idle(bool idle) {
    std::lock_guard lock(idle_mutex_);
    if (idle) idle_since_ = std::chrono::steady_clock::now();
    else idle_since_.reset();
}

std::uint64_t WlrootsBackend::idle_ns() const {
    std::lock_guard lock(idle_mutex_);
    if (!idle_since_) return 0;
    // "Idle" comes once the threshold has passed without input: the last input was that long
    // before it.
    const auto idle = std::chrono::steady_clock::now() - *idle_since_ +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.idle_threshold);
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(idle).count());
}

}  // namespace orrely::platform::wayland
