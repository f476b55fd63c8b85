#include <cstdio>

#include "platform/x11/x11_backend.hpp"

namespace orrely::platform::x11 {

// logind announces sleep and wake with PrepareForSleep(true/false) on the system bus. Only the
// owner of org.freedesktop.login1 is listened to, so no other client can fake the signal. The
// callback runs on the main context, like the other workspace notifications.
void X11Backend::watch_sleep() {
    GError* error = nullptr;
    system_bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!system_bus_) {
        std::fprintf(stderr, "orrely: no system bus (%s); sleep and wake are not reported\n",
                     error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return;
    }
    // GDBus ends the whole process with SIGTERM when a shared bus connection closes; losing the
    // system bus (a restarted daemon) only means that sleep and wake go unreported.
    g_dbus_connection_set_exit_on_close(system_bus_, FALSE);
    sleep_subscription_ = g_dbus_connection_signal_subscribe(
        system_bus_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
            gboolean going_to_sleep = FALSE;
            g_variant_get(parameters, "(b)", &going_to_sleep);
            static_cast<X11Backend*>(self)->notify_workspace(going_to_sleep ? WorkspaceNotification::WillSleep
                                                                            : WorkspaceNotification::DidWake);
        },
        this, nullptr);
}

}  // namespace orrely::platform::x11
