#include "platform/x11/xlib_handles.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace orrely::platform::x11 {
namespace {

std::mutex g_mutex;
std::vector<Display*> g_ours;
XErrorHandler g_previous = nullptr;

// Errors on our connections are expected (windows vanish between an event and a read) and each
// call's own result says it failed; errors on other connections (the toolkit's) go on to the
// handler that was there before.
int on_error(Display* display, XErrorEvent* event) {
    XErrorHandler previous;
    {
        std::lock_guard lock(g_mutex);
        if (std::find(g_ours.begin(), g_ours.end(), display) != g_ours.end()) return 0;
        previous = g_previous;
    }
    return previous ? previous(display, event) : 0;
}

}  // namespace

DisplayHandle open_display(const char* name) {
    static std::once_flag once;
    std::call_once(once, [] {
        XErrorHandler previous = XSetErrorHandler(on_error);
        std::lock_guard lock(g_mutex);
        g_previous = previous;
    });
    Display* display = XOpenDisplay(name);
    if (!display) return nullptr;
    std::lock_guard lock(g_mutex);
    g_ours.push_back(display);
    return DisplayHandle(display);
}

void DisplayCloser::operator()(Display* d) const {
    {
        std::lock_guard lock(g_mutex);
        std::erase(g_ours, d);
    }
    XCloseDisplay(d);
}

Atoms Atoms::intern(Display* display) {
    const char* names[] = {"_NET_ACTIVE_WINDOW",
                           "_NET_WM_NAME",
                           "WM_NAME",
                           "_NET_WM_PID",
                           "UTF8_STRING",
                           "_GTK_APPLICATION_ID",
                           "_KDE_NET_WM_DESKTOP_FILE",
                           "COMPOUND_TEXT",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_DESKTOP",
                           "_NET_WM_WINDOW_TYPE_DOCK",
                           "_NET_SUPPORTING_WM_CHECK",
                           "_NET_SUPPORTED"};
    constexpr int count = sizeof names / sizeof names[0];
    Atom atoms[count];
    XInternAtoms(display, const_cast<char**>(names), count, False, atoms);
    return Atoms{atoms[0], atoms[1], atoms[2], atoms[3],  atoms[4],  atoms[5], atoms[6],
                 atoms[7], atoms[8], atoms[9], atoms[10], atoms[11], atoms[12]};
}

}  // namespace orrely::platform::x11
