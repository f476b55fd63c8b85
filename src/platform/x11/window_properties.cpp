#include "platform/x11/window_properties.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include "common/utf8.hpp"

namespace orrely::platform::x11 {
namespace {

struct Property {
    XPtr<unsigned char> data;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;  // bytes left unread on the server
};

std::optional<Property> get_property(Display* d, Window w, Atom property, Atom type, long max_len = 1 << 16) {
    Property p;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, max_len, False, type, &p.type, &p.format, &p.count, &p.after,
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

namespace {

void append_code_point(std::string& out, unsigned char c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) append_code_point(out, static_cast<unsigned char>(c));
    return out;
}

// Drops a multi-byte sequence that the end of the text cuts short.
std::string_view without_split_tail(std::string_view bytes) {
    // A sequence is at most 4 bytes: its lead byte is within the last 3.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (need > back) return bytes.substr(0, bytes.size() - back);
        break;
    }
    return bytes;
}

}  // namespace

std::string property_text(std::string_view bytes, TextEncoding encoding, bool cut) {
    switch (encoding) {
        case TextEncoding::CompoundText:
            return latin1_to_utf8(bytes);
        case TextEncoding::String: {
            // Tools such as xdotool store the bytes they were given, which on a UTF-8 desktop are
            // UTF-8: text that reads as UTF-8 is taken as such, anything else as Latin-1.
            auto text = cut ? without_split_tail(bytes) : bytes;
            if (is_valid_utf8(text)) return std::string(text);
            return latin1_to_utf8(bytes);
        }
        case TextEncoding::Utf8:
            break;
    }
    return utf8_lossy(cut ? without_split_tail(bytes) : bytes);
}

namespace {

std::optional<std::string> read_text(Display* d, const Atoms& atoms, Window w, Atom property) {
    auto p = get_property(d, w, property, AnyPropertyType);
    if (!p || p->format != 8) return std::nullopt;
    std::string_view bytes(reinterpret_cast<const char*>(p->data.get()), p->count);
    const bool cut = p->after > 0;
    if (p->type == XA_STRING) return property_text(bytes, TextEncoding::String, cut);
    if (p->type != atoms.compound_text) return property_text(bytes, TextEncoding::Utf8, cut);
    // Compound text switches character sets with escape sequences; without any it is Latin-1.
    if (bytes.find_first_of("\x1b\x9b") == std::string_view::npos)
        return property_text(bytes, TextEncoding::CompoundText, cut);
    XTextProperty text{p->data.get(), p->type, p->format, p->count};
    char** list = nullptr;
    int count = 0;
    std::optional<std::string> title;
    if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) title = utf8_lossy(list[0]);
        XFreeStringList(list);
    }
    if (!title) title = property_text(bytes, TextEncoding::Utf8, cut);
    return title;
}

}  // namespace

std::optional<std::string> read_title(Display* d, const Atoms& atoms, Window w) {
    if (auto name = read_text(d, atoms, w, atoms.net_wm_name)) return name;
    return read_text(d, atoms, w, atoms.wm_name);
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

void read_window_facts(Display* d, const Atoms& atoms, Window w, WindowFacts& facts) {
    facts.gtk_application_id = read_text_property(d, w, atoms.gtk_application_id);
    facts.kde_desktop_file = read_text_property(d, w, atoms.kde_desktop_file);
    if (auto wm = read_wm_class(d, w)) {
        facts.wm_class_instance = wm->instance;
        facts.wm_class_class = wm->class_name;
    }
}

bool is_desktop_window(Display* d, const Atoms& atoms, Window w) {
    auto p = get_property(d, w, atoms.net_wm_window_type, XA_ATOM, 64);
    if (!p || p->format != 32) return false;
    const auto* types = reinterpret_cast<const unsigned long*>(p->data.get());
    for (unsigned long i = 0; i < p->count; ++i)
        if (types[i] == atoms.net_wm_window_type_desktop || types[i] == atoms.net_wm_window_type_dock)
            return true;
    return false;
}

namespace {

std::optional<Window> read_window_property(Display* d, Window w, Atom property) {
    auto p = get_property(d, w, property, XA_WINDOW, 1);
    if (!p || p->format != 32 || p->count < 1) return std::nullopt;
    return static_cast<Window>(reinterpret_cast<const unsigned long*>(p->data.get())[0]);
}

}  // namespace

bool publishes_active_window(Display* d, const Atoms& atoms) {
    const Window root = DefaultRootWindow(d);
    // A window manager that ended leaves the root's property naming a window that is gone (or whose
    // id another client has now): the check window must name itself.
    auto check = read_window_property(d, root, atoms.net_supporting_wm_check);
    if (!check || *check == None || read_window_property(d, *check, atoms.net_supporting_wm_check) != check)
        return false;
    auto p = get_property(d, root, atoms.net_supported, XA_ATOM, 1 << 12);
    if (!p || p->format != 32) return false;
    const auto* supported = reinterpret_cast<const unsigned long*>(p->data.get());
    for (unsigned long i = 0; i < p->count; ++i)
        if (supported[i] == atoms.net_active_window) return true;
    return false;
}

bool window_exists(Display* d, Window w) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, w, &attributes) != 0;
}

bool window_viewable(Display* d, Window w) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

}  // namespace orrely::platform::x11
