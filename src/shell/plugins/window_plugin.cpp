#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/errors.hpp"
#include "shell/plugins/command_table_plugin.hpp"
#include "shell/plugins/page_scripts.hpp"
#include "shell/plugins/ui_plugins.hpp"
#include "shell/web_window.hpp"
#include "shell/window_control.hpp"

namespace orrely::shell::plugins {
namespace {

WindowControl& window_of(const InvokeContext& ctx, const nlohmann::json& args, const std::string& command) {
    std::string label = optional_text_arg(args, command, "label").value_or(ctx.window_label);
    Windows* windows = ctx.app.try_state<Windows>();
    WindowControl* window = windows ? windows->get(label) : nullptr;
    if (!window) throw Error("window not found");
    return *window;
}

// The GTK window behind a shell window, for the queries the window interface leaves out.
GtkWindow* gtk_window_of(WindowControl& window) {
    auto* web = dynamic_cast<WebWindow*>(&window);
    if (!web || !web->web_view()) throw Error("window not found");
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(web->web_view()));
    if (!GTK_IS_WINDOW(top)) throw Error("window not found");
    return GTK_WINDOW(top);
}

GdkWindowState gdk_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

class WindowPlugin : public CommandTablePlugin {
  public:
    WindowPlugin() : CommandTablePlugin("window") {
        act("hide", [](WindowControl& w) { w.hide(); });
        act("minimize", [](WindowControl& w) { w.minimize(); });
        act("start_dragging", [](WindowControl& w) { w.start_dragging(); });
        act("internal_toggle_maximize", [](WindowControl& w) { w.toggle_maximize(); });
        query("is_visible", [](WindowControl& w) { return nlohmann::json(w.is_visible()); });

        gtk_query("title", [](GtkWindow* w) {
            const char* title = gtk_window_get_title(w);
            return nlohmann::json(title ? title : "");
        });
        gtk_query("is_maximized",
                  [](GtkWindow* w) { return nlohmann::json(bool(gtk_window_is_maximized(w))); });
        gtk_query("is_minimized", [](GtkWindow* w) {
            return nlohmann::json((gdk_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0);
        });
        gtk_query("is_fullscreen", [](GtkWindow* w) {
            return nlohmann::json((gdk_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
        });
        gtk_query("is_focused", [](GtkWindow* w) { return nlohmann::json(bool(gtk_window_is_active(w))); });
        gtk_query("is_decorated",
                  [](GtkWindow* w) { return nlohmann::json(bool(gtk_window_get_decorated(w))); });
        gtk_query("is_resizable",
                  [](GtkWindow* w) { return nlohmann::json(bool(gtk_window_get_resizable(w))); });
        gtk_query("is_closable",
                  [](GtkWindow* w) { return nlohmann::json(bool(gtk_window_get_deletable(w))); });
        gtk_query("is_maximizable",
                  [](GtkWindow* w) { return nlohmann::json(bool(gtk_window_get_resizable(w))); });
        gtk_query("is_minimizable", [](GtkWindow*) { return nlohmann::json(true); });
        gtk_query("scale_factor", [](GtkWindow* w) {
            return nlohmann::json(static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
        });
        gtk_query("inner_size", [](GtkWindow* w) {
            int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
            return nlohmann::json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(w)) * scale},
                                  {"height", gtk_widget_get_allocated_height(GTK_WIDGET(w)) * scale}};
        });
        gtk_query("outer_size", [](GtkWindow* w) {
            int width = 0, height = 0, scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
            gtk_window_get_size(w, &width, &height);
            return nlohmann::json{{"width", width * scale}, {"height", height * scale}};
        });
        auto position = [](GtkWindow* w) {
            int x = 0, y = 0, scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
            gtk_window_get_position(w, &x, &y);
            return nlohmann::json{{"x", x * scale}, {"y", y * scale}};
        };
        gtk_query("inner_position", position);
        gtk_query("outer_position", position);
        gtk_query("theme", [](GtkWindow*) {
            gboolean dark = FALSE;
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
            return nlohmann::json(dark ? "dark" : "light");
        });
    }

    std::string init_script() const override { return window_page_script(); }

  private:
    void act(const std::string& command, void (*action)(WindowControl&)) {
        on_now(command, [command, action](const InvokeContext& ctx, const nlohmann::json& args) {
            action(window_of(ctx, args, command));
            return nlohmann::json(nullptr);
        });
    }
    void query(const std::string& command, nlohmann::json (*read)(WindowControl&)) {
        on_now(command, [command, read](const InvokeContext& ctx, const nlohmann::json& args) {
            return read(window_of(ctx, args, command));
        });
    }
    void gtk_query(const std::string& command, nlohmann::json (*read)(GtkWindow*)) {
        on_now(command, [command, read](const InvokeContext& ctx, const nlohmann::json& args) {
            return read(gtk_window_of(window_of(ctx, args, command)));
        });
    }
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() {
    return std::make_unique<WindowPlugin>();
}

}  // namespace orrely::shell::plugins
