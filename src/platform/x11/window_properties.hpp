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

// Whether `w` is one of the desktop's own windows, which is no window to record: its
// _NET_WM_WINDOW_TYPE lists _NET_WM_WINDOW_TYPE_DESKTOP (the desktop behind all windows, as
// pcmanfm --desktop, xfdesktop, caja, nemo-desktop and Plasma draw it) or _NET_WM_WINDOW_TYPE_DOCK
// (a panel or dock, which takes the focus only for a moment's click).
bool is_desktop_window(Display* d, const Atoms& atoms, Window w);

// Whether an EWMH window manager runs and publishes the active window: the root's
// _NET_SUPPORTING_WM_CHECK names a window that names itself the same way, and the root's
// _NET_SUPPORTED lists _NET_ACTIVE_WINDOW.
bool publishes_active_window(Display* d, const Atoms& atoms);

bool window_exists(Display* d, Window w);
// Whether `w` exists and is shown (not minimised or withdrawn).
bool window_viewable(Display* d, Window w);

}  // namespace orrely::platform::x11
