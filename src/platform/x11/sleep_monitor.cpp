#include "platform/x11/sleep_monitor.hpp"

#include <cstdio>

#include "platform/x11/x11_backend.hpp"

namespace orrely::platform::x11 {

LogindSleepWatch::LogindSleepWatch(std::function<void(bool going_to_sleep)> on_change)
    : on_change_(std::move(on_change)) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus_) {
        std::fprintf(stderr, "orrely: no system bus (%s); sleep and wake are not reported\n",
                     error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return;
    }
    // GDBus ends the whole process with SIGTERM when a shared bus connection closes; losing the
    // system bus (a restarted daemon) only means that sleep and wake go unreported.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
            gboolean going_to_sleep = FALSE;
            g_variant_get(parameters, "(b)", &going_to_sleep);
            static_cast<LogindSleepWatch*>(self)->on_change_(going_to_sleep != FALSE);
        },
        this, nullptr);
}

LogindSleepWatch::~LogindSleepWatch() {
    if (!bus_) return;
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
}

void X11Backend::watch_sleep() {
    sleep_watch_ = std::make_unique<LogindSleepWatch>([this](bool going_to_sleep) {
        notify_workspace(going_to_sleep ? WorkspaceNotification::WillSleep : WorkspaceNotification::DidWake);
    });
}

}  // namespace orrely::platform::x11
