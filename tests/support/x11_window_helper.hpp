#pragma once
// Windows owned by another process, for X11 capture tests and measurements. The test binary
// re-executes itself in "helper mode" (see ORRELY_X11_WINDOW_HELPER_MAIN), which creates the
// windows, prints their ids and lives until its standard input closes. The parent changes titles and
// activates windows through a control connection of its own, as any X client may.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/xvfb_session.hpp"

namespace orrely::testing {

struct HelperWindowSpec {
    std::string title;
    std::string wm_instance;
    std::string wm_class;
    bool set_net_wm_pid = true;
    // _NET_WM_WINDOW_TYPE, as the atom's name ("_NET_WM_WINDOW_TYPE_DOCK"); none when empty.
    std::string window_type = {};
};

namespace helper_detail {
inline void set_utf8(Display* d, Window w, const char* property, const std::string& text) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, w, XInternAtom(d, property, False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// A window a test looks at may close at any moment (a browser closing its windows between a list of
// clients and a read of one's title): its BadWindow must not end the test process through Xlib's
// default handler. Other errors go where they went before.
inline XErrorHandler& previous_error_handler() {
    static XErrorHandler previous = nullptr;
    return previous;
}
inline int tolerate_closed_windows(Display* d, XErrorEvent* e) {
    if (e->error_code == BadWindow) return 0;
    return previous_error_handler() ? previous_error_handler()(d, e) : 0;
}
inline void tolerate_closed_windows_once() {
    static std::once_flag once;
    std::call_once(once, [] { previous_error_handler() = XSetErrorHandler(tolerate_closed_windows); });
}

}  // namespace helper_detail

// Helper mode: ORRELY_X11_HELPER holds one window per line, "instance\tclass\ttitle\tpid(0|1)\ttype".
inline int run_window_helper(const char* spec) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 2;
    std::istringstream lines(spec);
    std::string line;
    std::vector<Window> windows;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        if (f.size() == 4) f.emplace_back();  // no type: the line ends in its separator
        if (f.size() != 5) continue;
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 200, 0, 0, 0xffffff);
        XClassHint hint{f[0].data(), f[1].data()};
        XSetClassHint(d, w, &hint);
        helper_detail::set_utf8(d, w, "_NET_WM_NAME", f[2]);
        XStoreName(d, w, f[2].c_str());
        if (f[3] == "1") {
            unsigned long pid = static_cast<unsigned long>(::getpid());
            XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&pid), 1);
        }
        if (!f[4].empty()) {
            Atom type = XInternAtom(d, f[4].c_str(), False);
            XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&type), 1);
        }
        XMapWindow(d, w);
        windows.push_back(w);
    }
    XSync(d, False);
    for (Window w : windows) std::printf("%lu\n", w);
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    XCloseDisplay(d);
    return 0;
}

// Put this once in a test or tool source: a process started in helper mode runs it and exits
// before any test starts.
#define ORRELY_X11_WINDOW_HELPER_MAIN                            \
    namespace {                                                  \
    [[maybe_unused]] const int orrely_window_helper_mode = [] {  \
        if (const char* spec = std::getenv("ORRELY_X11_HELPER")) \
            ::_exit(orrely::testing::run_window_helper(spec));   \
        return 0;                                                \
    }();                                                         \
    }

// A process owning some windows; ends (and its windows vanish) when this object goes.
class HelperProcess {
  public:
    HelperProcess(const std::string& display, const std::vector<HelperWindowSpec>& specs) {
        std::string spec;
        for (const auto& s : specs)
            spec += s.wm_instance + '\t' + s.wm_class + '\t' + s.title + '\t' +
                    (s.set_net_wm_pid ? "1" : "0") + '\t' + s.window_type + '\n';
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        pid_ = spawn_process({"/proc/self/exe"}, {"DISPLAY=" + display, "ORRELY_X11_HELPER=" + spec},
                             to_child[0], from_child[1]);
        ::close(to_child[0]);
        ::close(from_child[1]);
        stdin_ = to_child[1];
        FILE* out = ::fdopen(from_child[0], "r");
        char line[64];
        while (out && std::fgets(line, sizeof line, out)) {
            if (std::strncmp(line, "ready", 5) == 0) break;
            windows_.push_back(std::strtoul(line, nullptr, 10));
        }
        if (out) std::fclose(out);
    }
    ~HelperProcess() { stop(); }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    void stop() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    pid_t pid() const { return pid_; }
    const std::vector<Window>& windows() const { return windows_; }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::vector<Window> windows_;
};

// The test's own connection for doing what a user or window manager would.
class XControl {
  public:
    explicit XControl(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        helper_detail::tolerate_closed_windows_once();
    }
    ~XControl() {
        if (d_) XCloseDisplay(d_);
    }
    XControl(const XControl&) = delete;
    XControl& operator=(const XControl&) = delete;
    Display* display() const { return d_; }

    // Asks the window manager to activate `w`, as a pager would.
    void activate(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(d_);
    }
    void set_title(Window w, const std::string& title) {
        helper_detail::set_utf8(d_, w, "_NET_WM_NAME", title);
        XFlush(d_);
    }
    // A title written the old way only (the window must have no _NET_WM_NAME).
    void set_wm_name(Window w, const std::string& title) {
        XDeleteProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False));
        XStoreName(d_, w, title.c_str());
        XFlush(d_);
    }
    // A window of this process.
    Window create_window(const std::string& title) {
        Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 50, 50, 200, 100, 0, 0, 0xffffff);
        helper_detail::set_utf8(d_, w, "_NET_WM_NAME", title);
        XMapWindow(d_, w);
        XFlush(d_);
        return w;
    }
    // Activates `w` unless it is active already, and waits until the window manager says it is.
    bool bring_to_front(Window w) {
        if (active_window() != w) activate(w);
        return wait_active(w);
    }
    bool wait_active(Window w, int tries = 300) {
        for (int i = 0; i < tries; ++i) {
            if (active_window() == w) return true;
            ::usleep(10'000);
        }
        return false;
    }
    Window active_window() {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        Window w = None;
        if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_ACTIVE_WINDOW", False), 0, 1,
                               False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            count == 1)
            w = reinterpret_cast<unsigned long*>(data)[0];
        if (data) XFree(data);
        return w;
    }

  private:
    Display* d_;
};

}  // namespace orrely::testing
