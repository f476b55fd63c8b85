#include "platform/wayland/idle_notification.hpp"

#include <glib-unix.h>
#include <wayland-client.h>

#include <cstring>
#include <utility>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "platform/backend.hpp"

namespace orrely::platform::wayland {

IdleNotification::~IdleNotification() {
    figure_->lost();  // a wait for "resumed" ends: none comes any more
    if (notification_) ext_idle_notification_v1_destroy(notification_);
    if (notifier_) ext_idle_notifier_v1_destroy(notifier_);
    if (kde_timeout_) org_kde_kwin_idle_timeout_release(kde_timeout_);
    if (kde_idle_) org_kde_kwin_idle_destroy(kde_idle_);
    if (seat_) wl_seat_destroy(seat_);
}

void IdleNotification::offer(wl_registry* registry, std::uint32_t name, const char* interface) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat_) {
        seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 && !notifier_) {
        notifier_ = static_cast<ext_idle_notifier_v1*>(
            wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0 && !kde_idle_) {
        kde_idle_ = static_cast<org_kde_kwin_idle*>(
            wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
    } else {
        return;
    }
    if (started_) start();
}

void IdleNotification::start() {
    started_ = true;
    if (!seat_ || notification_ || kde_timeout_) return;
    const auto ms = static_cast<std::uint32_t>(threshold_.count());
    std::string protocol;
    if (notifier_) {
        static const ext_idle_notification_v1_listener listener = {
            [](void* self, ext_idle_notification_v1*) {
                static_cast<IdleFigure*>(self)->set_idle(true);
            },
            [](void* self, ext_idle_notification_v1*) {
                static_cast<IdleFigure*>(self)->set_idle(false);
            },
        };
        notification_ = ext_idle_notifier_v1_get_idle_notification(notifier_, ms, seat_);
        ext_idle_notification_v1_add_listener(notification_, &listener, figure_.get());
        protocol = "ext-idle-notify";
    } else if (kde_idle_) {
        static const org_kde_kwin_idle_timeout_listener listener = {
            [](void* self, org_kde_kwin_idle_timeout*) {
                static_cast<IdleFigure*>(self)->set_idle(true);
            },
            [](void* self, org_kde_kwin_idle_timeout*) {
                static_cast<IdleFigure*>(self)->set_idle(false);
            },
        };
        kde_timeout_ = org_kde_kwin_idle_get_idle_timeout(kde_idle_, seat_, ms);
        org_kde_kwin_idle_timeout_add_listener(kde_timeout_, &listener, figure_.get());
        protocol = "kde-idle";
    } else {
        return;
    }
    figure_->listened_through(std::move(protocol));
}

void IdleFigure::listened_through(std::string protocol) {
    std::lock_guard lock(mutex_);
    protocol_ = std::move(protocol);
}

std::string IdleFigure::protocol() const {
    std::lock_guard lock(mutex_);
    return protocol_;
}

void IdleFigure::set_idle(bool idle) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        if (idle) {
            idle_since_ = now;
            resumed_at_.reset();
        } else {
            idle_since_.reset();
            resumed_at_ = now;
        }
    }
    changed_.notify_all();
}

void IdleFigure::lost() {
    {
        std::lock_guard lock(mutex_);
        protocol_.clear();
    }
    changed_.notify_all();
}

IdleTimeSource::Wait IdleFigure::wait_for_resumed(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // A "resumed" that no read has told is input since the last read (which would have told an
    // earlier one).
    changed_.wait_for(lock, timeout, [&] { return protocol_.empty() || resumed_at_.has_value(); });
    if (protocol_.empty()) return IdleTimeSource::Wait::CannotWait;
    return resumed_at_ ? IdleTimeSource::Wait::Input : IdleTimeSource::Wait::TimedOut;
}

std::optional<std::uint64_t> IdleFigure::idle_ns() const {
    std::lock_guard lock(mutex_);
    if (protocol_.empty()) return std::nullopt;
    if (!idle_since_) {
        // Input came back at "resumed"; how long since then is told once (the idle watcher's next
        // check dates the return by it). Afterwards the idle time is below the threshold: 0.
        if (!resumed_at_) return 0;
        const auto since = std::chrono::steady_clock::now() - *std::exchange(resumed_at_, std::nullopt);
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    }
    // "Idle" comes once the threshold has passed without input: the last input was that long
    // before it.
    const auto idle = std::chrono::steady_clock::now() - *idle_since_ +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(threshold_);
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(idle).count());
}

std::unique_ptr<IdleConnection> IdleConnection::connect(std::chrono::milliseconds threshold,
                                                        const char* display_name) {
    wl_display* display = wl_display_connect(display_name);
    if (!display) return nullptr;
    std::unique_ptr<IdleConnection> connection(new IdleConnection(display, threshold));
    static const wl_registry_listener listener = {
        [](void* self, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
            static_cast<IdleConnection*>(self)->idle_->offer(registry, name, interface);
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    connection->registry_ = wl_display_get_registry(display);
    wl_registry_add_listener(connection->registry_, &listener, connection.get());
    if (wl_display_roundtrip(display) < 0) return nullptr;
    connection->idle_->start();
    if (wl_display_flush(display) < 0) return nullptr;
    connection->fd_source_ =
        g_unix_fd_add(wl_display_get_fd(display), G_IO_IN, &IdleConnection::on_readable, connection.get());
    return connection;
}

IdleConnection::~IdleConnection() {
    if (fd_source_) g_source_remove(fd_source_);
    idle_.reset();
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

gboolean IdleConnection::on_readable(gint, GIOCondition, gpointer self) {
    auto* connection = static_cast<IdleConnection*>(self);
    if (wl_display_dispatch(connection->display_) < 0) {
        // The compositor went away (KWin's session ends with it): the open span is saved first.
        connection->fd_source_ = 0;
        connection->idle_->lost();
        display_lost("the Wayland connection");
    }
    wl_display_flush(connection->display_);
    return G_SOURCE_CONTINUE;
}

}  // namespace orrely::platform::wayland
