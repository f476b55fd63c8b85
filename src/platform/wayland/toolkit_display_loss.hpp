#pragma once
#include <string_view>

namespace orrely::platform::wayland {

// GTK ends the process at once (after one logged message, with status 1) when its own connection
// to the Wayland compositor breaks, which on GNOME, where the capture talks to the Shell over the
// session bus, comes before any capture notices. Its messages are caught on their way to the log
// instead: the first runs platform::display_lost, which saves the open span and ends the process
// (never returning to GTK). Other messages go to GLib's default writer, except the accessibility
// bridge's of is_unimplemented_accessibility_question. Call once, before GTK opens its display.
void watch_toolkit_display_loss();

// Whether a message is at-spi2-atk's assertion that an accessibility client asked one of Orrely's
// accessible objects about an interface it does not implement ("impl_GetAttributeValue: assertion
// 'ATK_IS_DOCUMENT (user_data)' failed"): the client gets an error, and the line, which is the
// library's and about the client's question, is not written. The log writer of
// watch_toolkit_display_loss leaves these out.
bool is_unimplemented_accessibility_question(std::string_view domain, std::string_view message);

// Whether a message of the log domain `domain` says that GTK's Wayland connection is lost.
bool is_toolkit_display_loss(std::string_view domain, std::string_view message);

}  // namespace orrely::platform::wayland
