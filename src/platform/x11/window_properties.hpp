#pragma once
#include <X11/Xlib.h>

#include <optional>
#include <string>

#include "platform/x11/xlib_handles.hpp"

namespace orrely::platform::x11 {

// Reads of another client's window; every one answers nullopt when the window is gone.

// The root's _NET_ACTIVE_WINDOW: nullopt when unset, 0 (None) when no window is active.
std::optional<Window> read_active_window(Display* d, const Atoms& atoms);

// _NET_WM_NAME of any type (some tools write it as STRING), else WM_NAME in the locale's encoding.
std::optional<std::string> read_title(Display* d, const Atoms& atoms, Window w);

// A text property as bytes (UTF8_STRING or STRING).
std::optional<std::string> read_text_property(Display* d, Window w, Atom property);

// The owning process: from the X-Resource extension (works without _NET_WM_PID), else _NET_WM_PID.
std::optional<int> read_window_pid(Display* d, const Atoms& atoms, Window w);

struct WmClass {
    std::string instance;
    std::string class_name;
};
std::optional<WmClass> read_wm_class(Display* d, Window w);

bool window_exists(Display* d, Window w);

}  // namespace orrely::platform::x11
