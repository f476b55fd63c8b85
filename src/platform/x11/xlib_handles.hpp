#pragma once
#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace orrely::platform::x11 {

struct DisplayCloser {
    void operator()(Display* d) const;
};
// An X connection whose protocol errors (BadWindow for a window that vanished, ...) are ignored:
// every reply is checked by its caller instead.
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Opens `name` (null: $DISPLAY); null when the server cannot be reached.
DisplayHandle open_display(const char* name = nullptr);

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// The atoms the capture reads.
struct Atoms {
    Atom net_active_window;
    Atom net_wm_name;
    Atom wm_name;
    Atom net_wm_pid;
    Atom utf8_string;
    Atom gtk_application_id;
    Atom kde_desktop_file;
    Atom compound_text;
    Atom net_wm_window_type;
    Atom net_wm_window_type_desktop;
    Atom net_wm_window_type_dock;
    Atom net_supporting_wm_check;
    Atom net_supported;

    static Atoms intern(Display* display);
};

}  // namespace orrely::platform::x11
