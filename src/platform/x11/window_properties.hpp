#pragma once
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/app_identity.hpp"
#include "platform/x11/xlib_handles.hpp"

namespace orrely::platform::x11 {

// Reads of another client's window; every one answers nullopt when the window is gone.

// The root's _NET_ACTIVE_WINDOW: nullopt when unset, 0 (None) when no window is active.
std::optional<Window> read_active_window(Display* d, const Atoms& atoms);

// _NET_WM_NAME of any type (some tools write it as STRING), else WM_NAME, as valid UTF-8 text.
std::optional<std::string> read_title(Display* d, const Atoms& atoms, Window w);

// How a text property's bytes are encoded, by its type.
enum class TextEncoding {
    Utf8,          // UTF8_STRING, and any type we do not know
    String,        // STRING: ISO 8859-1 by convention, though many tools write UTF-8 into it
    CompoundText,  // COMPOUND_TEXT without charset switches: ISO 8859-1
};

// The property's bytes as valid UTF-8: Latin-1 decoded, invalid sequences replaced by U+FFFD. With
// `cut` (the server had more than was read) a character split at the end is dropped.
std::string property_text(std::string_view bytes, TextEncoding encoding, bool cut);

// A text property as bytes (UTF8_STRING or STRING).
std::optional<std::string> read_text_property(Display* d, Window w, Atom property);

// The owning process: from the X-Resource extension (works without _NET_WM_PID), else _NET_WM_PID.
std::optional<int> read_window_pid(Display* d, const Atoms& atoms, Window w);

struct WmClass {
    std::string instance;
    std::string class_name;
};
std::optional<WmClass> read_wm_class(Display* d, Window w);

// What window `w` declares of its application: _GTK_APPLICATION_ID, _KDE_NET_WM_DESKTOP_FILE and
// WM_CLASS, into `facts`.
void read_window_facts(Display* d, const Atoms& atoms, Window w, WindowFacts& facts);

bool window_exists(Display* d, Window w);
// Whether `w` exists and is shown (not minimised or withdrawn).
bool window_viewable(Display* d, Window w);

}  // namespace orrely::platform::x11
