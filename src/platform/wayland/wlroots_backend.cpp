#include "platform/wayland/wlroots_backend.hpp"

#include <glib-unix.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "common/panic.hpp"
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
    : ToplevelBackend(std::move(options)),
      display_(display),
      idle_(std::make_unique<IdleNotification>(options_.idle_threshold)) {}

WlrootsBackend::~WlrootsBackend() {
    if (fd_source_) g_source_remove(fd_source_);
    for (auto& [id, toplevel] : toplevels_) zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
    idle_.reset();
    if (manager_) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

bool WlrootsBackend::start() {
    static const wl_registry_listener registry_listener = {&WlrootsBackend::on_global,
                                                           &WlrootsBackend::on_global_remove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registry_listener, this);
    if (wl_display_roundtrip(display_) < 0 || !manager_) return false;

    idle_->start();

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
            if (!backend) return std::nullopt;
            return backend->idle_->idle_ns();
        }
        Wait wait_for_input(std::uint64_t, std::chrono::milliseconds timeout) override {
            std::shared_ptr<const IdleFigure> figure;
            if (auto backend = backend_.lock()) figure = backend->idle_->figure();
            if (!figure) return Wait::CannotWait;
            return figure->wait_for_resumed(timeout);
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
    } else {
        self->idle_->offer(registry, name, interface);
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
        backend->fd_source_ = 0;
        backend->idle_->lost();
        display_lost("the Wayland connection");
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

}  // namespace orrely::platform::wayland
