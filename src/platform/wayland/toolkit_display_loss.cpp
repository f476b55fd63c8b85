#include "platform/wayland/toolkit_display_loss.hpp"

#include <glib.h>

#include <cstring>

#include "platform/backend.hpp"

namespace orrely::platform::wayland {
namespace {

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    const char* domain = nullptr;
    const char* message = nullptr;
    for (gsize i = 0; i < count; ++i) {
        // Both are strings wherever GLib's own g_log calls make them (length -1).
        if (fields[i].length >= 0) continue;
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = static_cast<const char*>(fields[i].value);
        if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
    }
    if (domain && message && is_toolkit_display_loss(domain, message)) {
        g_log_writer_default(level, fields, count, data);
        display_lost("the Wayland connection");
    }
    if (message && is_unimplemented_accessibility_question(domain ? domain : "", message))
        return G_LOG_WRITER_HANDLED;
    return g_log_writer_default(level, fields, count, data);
}

}  // namespace

bool is_toolkit_display_loss(std::string_view domain, std::string_view message) {
    if (domain != "Gdk") return false;
    // GDK's Wayland backend (gdkeventsource.c, gdkdisplay-wayland.c) says one of these, then _exit(1).
    return message.starts_with("Error reading events from display") ||
           message.starts_with("Error flushing display") ||
           message.starts_with("Lost connection to Wayland compositor") ||
           (message.starts_with("Error ") &&
            message.find("dispatching to Wayland display") != std::string_view::npos);
}

bool is_unimplemented_accessibility_question(std::string_view domain, std::string_view message) {
    // at-spi2-atk (the bridge that serves GTK's accessible objects on the accessibility bus) answers
    // a question about an interface the object lacks (a screen reader asking Orrely's window, a
    // frame, for its document attributes) with an error, after a g_return_if_fail of its own:
    // "impl_GetAttributeValue: assertion 'ATK_IS_DOCUMENT (user_data)' failed". It logs without a
    // domain. The asker gets its error; the line says nothing about Orrely.
    if (!domain.empty() || !message.starts_with("impl_")) return false;
    const auto assertion = message.find(": assertion 'ATK_IS_");
    return assertion != std::string_view::npos && message.find(' ') == assertion + 1 &&
           message.ends_with(" (user_data)' failed");
}

void watch_toolkit_display_loss() {
    g_log_set_writer_func(&write_log, nullptr, nullptr);
}

}  // namespace orrely::platform::wayland
