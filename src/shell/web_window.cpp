#include "shell/web_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/panic.hpp"
#include "shell/asset_response.hpp"
#include "shell/main_thread.hpp"
#include "shell/window_fit.hpp"

namespace orrely::shell {
namespace {

// Lets only our own pages load in the view; everything else is refused (outside links are the
// opener's business, not a navigation of this window).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string_view address = uri ? uri : "";
    bool ours = page_origin(address) == kAssetOrigin || address == "about:blank";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !ours) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

struct ReplyDeleter {
    void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
struct ObjectDeleter {
    void operator()(gpointer o) const { g_object_unref(o); }
};

// Sends one answer back to the page, on the main thread.
Reply page_reply(WebKitScriptMessageReply* reply, JSCContext* js) {
    auto held =
        std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply), ReplyDeleter{});
    auto context = std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(js)), ObjectDeleter{});
    return [held, context](bool ok, std::string text) {
        post_to_main([held, context, ok, text = std::move(text)] {
            if (ok) {
                JSCValue* result = jsc_value_new_from_json(context.get(), text.c_str());
                webkit_script_message_reply_return_value(held.get(), result);
                g_object_unref(result);
            } else {
                webkit_script_message_reply_return_error_message(held.get(), text.c_str());
            }
        });
    };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    Reply respond = page_reply(reply, jsc_value_get_context(value));
    char* json_text = jsc_value_to_json(value, 0);
    std::string text = json_text ? json_text : "null";
    g_free(json_text);
    BridgeCall call;
    try {
        call = parse_bridge_text(text);
    } catch (const std::exception& e) {
        respond(false, e.what());
        return TRUE;
    }
    call.window_label = window->label();
    call.page_uri = window->page_uri();
    window->dispatch_bridge_call(std::move(call), std::move(respond));
    return TRUE;
}

// The work area of the monitor the window is (or will be) on: the primary one until it has a place.
WindowSize work_area_of(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdk = gtk_widget_get_window(window); gdk && gtk_widget_get_mapped(window))
        monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.width, area.height};
}

// The launch's time an X11 startup-notification id carries ("..._TIME<server time>"); 0 without.
guint32 startup_time_of(const std::string& id) {
    auto at = id.rfind("_TIME");
    if (at == std::string::npos) return GDK_CURRENT_TIME;
    return static_cast<guint32>(std::strtoul(id.c_str() + at + 5, nullptr, 10));
}

}  // namespace

void present_window(GtkWidget* widget, const std::string& startup_id) {
    GtkWindow* window = GTK_WINDOW(widget);
    [[maybe_unused]] GdkDisplay* display = gtk_widget_get_display(widget);
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // GTK presents a Wayland window with the display's startup id (used once) through
        // xdg-activation. Without one it asks the compositor for a token of its own, which no recent
        // input of ours backs: the compositor then only marks the window as wanting attention.
        if (!startup_id.empty()) gdk_wayland_display_set_startup_notification_id(display, startup_id.c_str());
        gtk_window_present_with_time(window, GDK_CURRENT_TIME);
        return;
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display) && !startup_id.empty()) {
        // The window manager's focus-stealing prevention compares the launch's time with the user's
        // last input in the window in front; the id also ends the launcher's busy cursor.
        gtk_window_set_startup_id(window, startup_id.c_str());
        gtk_window_present_with_time(window, startup_time_of(startup_id));
        return;
    }
#endif
    gtk_window_present(window);
}

void adopt_launch_token() {
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    if (!token) return;
    [[maybe_unused]] GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
    if (*token && display && GDK_IS_WAYLAND_DISPLAY(display) && g_utf8_validate(token, -1, nullptr))
        gdk_wayland_display_set_startup_notification_id(display, token);
#endif
    ::unsetenv("XDG_ACTIVATION_TOKEN");
}

std::string resolve_window_url(const std::string& url) {
    if (url.find("://") != std::string::npos) return url;
    std::string path = url.starts_with('/') ? url.substr(1) : url;
    // The index page is the site root: the interface's router then sees "/".
    if (path == "index.html") path.clear();
    return std::string(kAssetOrigin) + "/" + path;
}

WebWindow::WebWindow(WebKitWebContext* context, const WindowOptions& options,
                     const std::vector<std::string>& init_scripts, std::span<const unsigned char> icon_png,
                     bool controlled_by_automation, Callbacks callbacks)
    : label_(options.label), maximizable_(options.maximizable), callbacks_(std::move(callbacks)) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const std::string& script : init_scripts) {
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "orrely", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::orrely", G_CALLBACK(on_message), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, "is-controlled-by-automation",
                                         controlled_by_automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // Under a WebDriver session the page's console (script errors, refused loads) goes to standard
    // output, where the end-to-end tests read it.
    if (controlled_by_automation)
        g_object_set(webkit_web_view_get_settings(view_), "enable-write-console-messages-to-stdout", TRUE, nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), options.resizable);
    if (options.min_width > 0 && options.min_height > 0) {
        designed_ = {options.min_width, options.min_height};
        fit_to_screen();
    }
    if (options.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (!icon_png.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, icon_png.data(), icon_png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
        }
        g_object_unref(loader);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<WebWindow*>(data);
                         WindowEvent event(WindowEvent::Kind::CloseRequested);
                         if (self->callbacks_.window_event) {
                             catch_panic([&] { self->callbacks_.window_event(*self, event); });
                         }
                         return event.close_prevented() ? TRUE : FALSE;
                     }),
                     this);
    auto on_focus = +[](GtkWidget*, GdkEventFocus* focus, gpointer data) -> gboolean {
        auto* self = static_cast<WebWindow*>(data);
        WindowEvent event(focus->in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused);
        if (self->callbacks_.window_event) catch_panic([&] { self->callbacks_.window_event(*self, event); });
        return FALSE;
    };
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
    // Window managers that let a client's own state request (or a key binding) maximise whatever
    // the functions hint says: undo it, the window keeps the size the user gave it.
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventWindowState* e, gpointer data) -> gboolean {
                         auto* self = static_cast<WebWindow*>(data);
                         if (!self->maximizable_ && (e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) &&
                             (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED))
                             gtk_window_unmaximize(GTK_WINDOW(w));
                         return FALSE;
                     }),
                     this);
    g_signal_connect(
        window_, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
            auto* self = static_cast<WebWindow*>(data);
            GdkWindow* gdk = gtk_widget_get_window(w);
            // No maximize button: the window keeps its designed size unless resized. The functions
            // are listed one by one: some window managers (openbox) read "all but maximize" as all.
            if (!self->maximizable_) {
                gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE |
                                                                         GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
            }
            // The application id, as GtkApplication would publish it, so desktop tools
            // (and our own capture) know the window.
            const char* app_id = g_get_prgname();
            if (app_id) {
                gdk_property_change(gdk, gdk_atom_intern_static_string("_GTK_APPLICATION_ID"),
                                    gdk_atom_intern_static_string("UTF8_STRING"), 8, GDK_PROP_MODE_REPLACE,
                                    reinterpret_cast<const guchar*>(app_id),
                                    static_cast<gint>(std::strlen(app_id)));
            }
        }),
        this);

    // Once mapped, the window manager's frame is known: fit again with it counted, so the title bar
    // does not end up below a small screen's edge.
    g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<WebWindow*>(data)->fit_to_screen();
                         return FALSE;
                     }),
                     this);

    webkit_web_view_load_uri(view_, resolve_window_url(options.url).c_str());
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

void WebWindow::fit_to_screen() {
    if (!window_ || designed_.width <= 0) return;
    WindowSize frame{};
    GdkWindow* gdk = gtk_widget_get_window(window_);
    bool mapped = gdk && gtk_widget_get_mapped(window_);
    if (mapped) {
        GdkRectangle outer{};
        gdk_window_get_frame_extents(gdk, &outer);
        frame = {outer.width - gdk_window_get_width(gdk), outer.height - gdk_window_get_height(gdk)};
    }
    WindowSize fitted = fit_to_work_area(designed_, work_area_of(window_), frame);
    GdkGeometry hints{};
    hints.min_width = fitted.width;
    hints.min_height = fitted.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (!mapped) {
        gtk_window_set_default_size(GTK_WINDOW(window_), fitted.width, fitted.height);
        return;
    }
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    // Only a window larger than the work area is made smaller (a size the user chose within it is
    // kept when the window is shown again), then brought back inside the area, centred.
    const int room_width = std::max(area.width - frame.width, fitted.width);
    const int room_height = std::max(area.height - frame.height, fitted.height);
    if (width <= room_width && height <= room_height) return;
    width = std::min(width, room_width);
    height = std::min(height, room_height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    gtk_window_move(GTK_WINDOW(window_), area.x + std::max(0, (area.width - width - frame.width) / 2),
                    area.y + std::max(0, (area.height - height - frame.height) / 2));
}

WebWindow::~WebWindow() {
    destroy();
}

void WebWindow::destroy() {
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        // WebKit may keep the view (and its content manager) alive past this object: a page message
        // arriving then must not reach a destroyed window.
        if (view_)
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
        window_ = nullptr;
        view_ = nullptr;
    }
}

void WebWindow::dispatch_bridge_call(BridgeCall call, Reply respond) {
    if (callbacks_.bridge_call) {
        callbacks_.bridge_call(*this, std::move(call), std::move(respond));
    } else {
        respond(false, "no command handler");
    }
}

std::string WebWindow::page_uri() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
}

void WebWindow::evaluate_script(const std::string& script) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void WebWindow::show() {
    run_on_main_and_wait([this] {
        if (!window_) return;
        gtk_widget_show(window_);
    });
}

void WebWindow::hide() {
    run_on_main_and_wait([this] {
        if (!window_) return;
        gtk_widget_hide(window_);
    });
}

void WebWindow::set_skip_taskbar(bool on) {
    if (window_) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), on ? TRUE : FALSE);
}

void WebWindow::set_focus() {
    run_on_main_and_wait([this] {
        std::string id = std::exchange(startup_id_, {});
        if (window_) present_window(window_, id);
    });
}

void WebWindow::set_startup_id(const std::string& id) {
    run_on_main_and_wait([this, &id] { startup_id_ = id; });
}

bool WebWindow::is_visible() {
    return run_on_main_and_wait([this] { return window_ && gtk_widget_get_visible(window_); });
}

void WebWindow::minimize() {
    run_on_main_and_wait([this] {
        if (window_) gtk_window_iconify(GTK_WINDOW(window_));
    });
}

void WebWindow::toggle_maximize() {
    run_on_main_and_wait([this] {
        if (!window_ || !maximizable_) return;
        if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
            gtk_window_unmaximize(GTK_WINDOW(window_));
        } else {
            gtk_window_maximize(GTK_WINDOW(window_));
        }
    });
}

void WebWindow::start_dragging() {
    run_on_main_and_wait([this] {
        if (!window_) return;
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return;
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        guint32 time = gtk_get_current_event_time();
        gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, time ? time : GDK_CURRENT_TIME);
    });
}

}  // namespace orrely::shell
