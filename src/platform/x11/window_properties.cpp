#include "platform/x11/window_properties.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

namespace orrely::platform::x11 {
namespace {

struct Property {
    XPtr<unsigned char> data;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
};

std::optional<Property> get_property(Display* d, Window w, Atom property, Atom type, long max_len = 1 << 16) {
    Property p;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, max_len, False, type, &p.type, &p.format, &p.count, &after,
                           &data) != Success)
        return std::nullopt;
    p.data.reset(data);
    if (p.type == None) return std::nullopt;
    return p;
}

}  // namespace

std::optional<Window> read_active_window(Display* d, const Atoms& atoms) {
    auto p = get_property(d, DefaultRootWindow(d), atoms.net_active_window, XA_WINDOW, 1);
    if (!p || p->format != 32) return std::nullopt;
    if (p->count == 0) return Window{None};
    return static_cast<Window>(reinterpret_cast<unsigned long*>(p->data.get())[0]);
}

std::optional<std::string> read_text_property(Display* d, Window w, Atom property) {
    auto p = get_property(d, w, property, AnyPropertyType);
    if (!p || p->format != 8) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p->data.get()), p->count);
}

std::optional<std::string> read_title(Display* d, const Atoms& atoms, Window w) {
    if (auto name = read_text_property(d, w, atoms.net_wm_name)) return name;
    XTextProperty text{};
    if (!XGetTextProperty(d, w, &text, atoms.wm_name)) return std::nullopt;
    XPtr<unsigned char> owned(text.value);
    if (!text.value) return std::nullopt;
    char** list = nullptr;
    int count = 0;
    std::optional<std::string> title;
    if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) title = std::string(list[0]);
        XFreeStringList(list);
    } else {
        title = std::string(reinterpret_cast<const char*>(text.value), text.nitems);
    }
    return title;
}

std::optional<int> read_window_pid(Display* d, const Atoms& atoms, Window w) {
    int event_base = 0, error_base = 0;
    if (XResQueryExtension(d, &event_base, &error_base)) {
        XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
            std::optional<int> pid;
            for (long i = 0; i < count && !pid; ++i) {
                pid_t p = XResGetClientPid(&values[i]);
                if (p > 0) pid = static_cast<int>(p);
            }
            XResClientIdsDestroy(count, values);
            if (pid) return pid;
        }
    }
    auto p = get_property(d, w, atoms.net_wm_pid, XA_CARDINAL, 1);
    if (!p || p->format != 32 || p->count < 1) return std::nullopt;
    auto value = reinterpret_cast<unsigned long*>(p->data.get())[0];
    if (value == 0) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<WmClass> read_wm_class(Display* d, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return std::nullopt;
    XPtr<char> name(hint.res_name), cls(hint.res_class);
    return WmClass{name ? name.get() : "", cls ? cls.get() : ""};
}

bool window_exists(Display* d, Window w) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, w, &attributes) != 0;
}

}  // namespace orrely::platform::x11
