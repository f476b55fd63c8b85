#include "platform/x11/atspi_status.hpp"

#include <cstdio>
#include <memory>

#include "platform/x11/atspi_bus.hpp"
#include "platform/x11/browser_launch.hpp"

namespace orrely::platform::x11 {
namespace {

constexpr const char* kLauncherName = "org.a11y.Bus";
constexpr const char* kLauncherPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kEnabledProperty = "IsEnabled";
constexpr const char* kGnomeInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kGnomeAccessibilityKey = "toolkit-accessibility";

// Sets GNOME's lasting switch where its schema is installed, and waits until it is written.
void enable_gnome_setting() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeInterfaceSchema, TRUE);
    if (!schema) return;
    if (g_settings_schema_has_key(schema, kGnomeAccessibilityKey)) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        if (!g_settings_set_boolean(settings, kGnomeAccessibilityKey, TRUE))
            std::fprintf(stderr, "orrely: the desktop's accessibility setting is not writable\n");
        g_settings_sync();
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
}

}  // namespace

AtspiStatusSwitch::AtspiStatusSwitch(std::function<std::optional<std::string>()> session_address,
                                     int timeout_ms)
    : session_address_(std::move(session_address)), timeout_ms_(timeout_ms) {}

AtspiStatusSwitch::~AtspiStatusSwitch() {
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

GDBusConnection* AtspiStatusSwitch::session() {
    GError* error = nullptr;
    if (!session_address_) {
        // The process's shared connection, which the tray and the notifications use too. Only where
        // a session bus exists: GLib would otherwise try to launch one.
        if (!session_bus_address()) return nullptr;
        GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (error) g_error_free(error);
        return shared;
    }
    std::lock_guard lock(mutex_);
    if (connection_ && g_dbus_connection_is_closed(connection_)) {
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    if (!connection_) {
        auto address = session_address_();
        if (!address) return nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error) g_error_free(error);
        if (!connection_) return nullptr;
        // A lost bus is noticed through is_closed above; it must not end the process.
        g_dbus_connection_set_exit_on_close(connection_, FALSE);
    }
    return static_cast<GDBusConnection*>(g_object_ref(connection_));
}

std::optional<bool> AtspiStatusSwitch::is_enabled() {
    ConnectionPtr bus(session());
    if (!bus) return std::nullopt;
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), kLauncherName, kLauncherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kStatusInterface, kEnabledProperty), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms_, nullptr, &error));
    if (error) g_error_free(error);
    if (!reply) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    VariantPtr value(boxed);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
    const bool enabled = g_variant_get_boolean(value.get()) != FALSE;
    // Switched off (by the user, since Orrely only ever switches it on): the browsers' menu entries
    // that "Enable" gave the accessibility option go with it.
    if (!enabled) remove_chromium_accessibility();
    return enabled;
}

bool AtspiStatusSwitch::enable() {
    bool set = false;
    if (ConnectionPtr bus{session()}) {
        GError* error = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(
            bus.get(), kLauncherName, kLauncherPath, "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", kStatusInterface, kEnabledProperty, g_variant_new_boolean(TRUE)), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms_, nullptr, &error));
        set = reply != nullptr;
        if (error) {
            std::fprintf(stderr, "orrely: the desktop's accessibility could not be switched on: %s\n",
                         error->message);
            g_error_free(error);
        }
    }
    enable_gnome_setting();
    // Chromium and its kin do not follow the switch: started from the menu, they get the option
    // that makes them show their pages.
    for (const auto& entry : add_chromium_accessibility())
        std::fprintf(stderr, "orrely: %s now starts the browser with %s\n", entry.c_str(),
                     kChromiumAccessibilityFlag);
    return set;
}

void AtspiStatusSwitch::forget_changes() {
    remove_chromium_accessibility();
}

}  // namespace orrely::platform::x11
