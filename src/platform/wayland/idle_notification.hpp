#pragma once
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/idle_time.hpp"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct ext_idle_notifier_v1;
struct ext_idle_notification_v1;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;

namespace orrely::platform::wayland {

// What a compositor's idle protocol has told: "idle" once `threshold` has passed without input,
// "resumed" at the next input. Written on the thread that dispatches the Wayland connection; read
// and waited on by any, and shared with them, so that the idle watcher's thread waits without
// holding on to the Wayland objects (which go with their connection).
class IdleFigure {
  public:
    explicit IdleFigure(std::chrono::milliseconds threshold) : threshold_(threshold) {}

    // Which idle protocol is listened to: "ext-idle-notify", "kde-idle" or empty.
    std::string protocol() const;
    // Idle nanoseconds; nullopt while no idle protocol is listened to. Below the threshold the
    // protocol tells nothing and this reads 0, except at the first read after "resumed": that read
    // gives the time since the input that ended the idleness, so that the return is dated to it.
    std::optional<std::uint64_t> idle_ns() const;
    // Blocks until a "resumed" that no read has told yet, or the time-out; CannotWait while no
    // idle protocol is listened to (also once the connection is gone).
    IdleTimeSource::Wait wait_for_resumed(std::chrono::milliseconds timeout) const;

    void listened_through(std::string protocol);
    void set_idle(bool idle);
    // The connection is gone: nothing tells the idle time any more.
    void lost();

  private:
    const std::chrono::milliseconds threshold_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string protocol_;
    std::optional<std::chrono::steady_clock::time_point> idle_since_;
    // The input that ended the last idleness, until a read has told it.
    mutable std::optional<std::chrono::steady_clock::time_point> resumed_at_;
};

// Idle time from a compositor's idle protocol: `ext_idle_notifier_v1`, else `org_kde_kwin_idle`.
// Protocol events arrive on the thread that dispatches the Wayland connection.
class IdleNotification {
  public:
    explicit IdleNotification(std::chrono::milliseconds threshold)
        : threshold_(threshold), figure_(std::make_shared<IdleFigure>(threshold)) {}
    ~IdleNotification();
    IdleNotification(const IdleNotification&) = delete;
    IdleNotification& operator=(const IdleNotification&) = delete;

    // A global the registry announces: the seat and the idle managers are bound, the rest left.
    // A manager announced after `start` (a compositor that offers it later) is taken up at once.
    void offer(wl_registry* registry, std::uint32_t name, const char* interface);
    // Listens through the best protocol announced so far (call after the first round trip).
    void start();

    std::string protocol() const { return figure_->protocol(); }
    std::optional<std::uint64_t> idle_ns() const { return figure_->idle_ns(); }
    // What the protocol tells, also after this object (and its connection) is gone.
    std::shared_ptr<const IdleFigure> figure() const { return figure_; }
    void lost() { figure_->lost(); }

  private:
    const std::chrono::milliseconds threshold_;
    bool started_ = false;
    wl_seat* seat_ = nullptr;
    ext_idle_notifier_v1* notifier_ = nullptr;
    ext_idle_notification_v1* notification_ = nullptr;
    org_kde_kwin_idle* kde_idle_ = nullptr;
    org_kde_kwin_idle_timeout* kde_timeout_ = nullptr;
    std::shared_ptr<IdleFigure> figure_;
};

// A Wayland connection of its own for idle time alone (where the windows are learnt otherwise),
// dispatched on the default GLib main context.
class IdleConnection {
  public:
    // Connects to $WAYLAND_DISPLAY (or `display_name`); null without a compositor.
    static std::unique_ptr<IdleConnection> connect(std::chrono::milliseconds threshold,
                                                   const char* display_name = nullptr);
    ~IdleConnection();
    IdleConnection(const IdleConnection&) = delete;
    IdleConnection& operator=(const IdleConnection&) = delete;

    const IdleNotification& idle() const { return *idle_; }

  private:
    IdleConnection(wl_display* display, std::chrono::milliseconds threshold)
        : display_(display), idle_(std::make_unique<IdleNotification>(threshold)) {}
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    guint fd_source_ = 0;
    std::unique_ptr<IdleNotification> idle_;  // released before the connection
};

}  // namespace orrely::platform::wayland
