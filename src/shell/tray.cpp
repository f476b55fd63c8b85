#include "shell/tray.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "common/panic.hpp"

namespace orrely::shell {
namespace {

// Where no StatusNotifierWatcher runs (GNOME without an AppIndicator extension, a bare Wayland
// compositor), the indicator falls back to a GtkStatusIcon: an XEmbed tray icon, which exists only
// on X11. On Wayland it has no widget, shows nothing, and every icon it is given makes GTK print a
// critical warning. There the fallback is left out.
using Fallback = GtkStatusIcon* (*)(AppIndicator*);
using Unfallback = void (*)(AppIndicator*, GtkStatusIcon*);
Fallback g_library_fallback = nullptr;
Unfallback g_library_unfallback = nullptr;

GtkStatusIcon* fallback_on_x11_only(AppIndicator* indicator) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || !g_library_fallback) return nullptr;
    return g_library_fallback(indicator);
}

// A watcher that appears later takes over from the fallback, if one was made.
void unfallback_if_made(AppIndicator* indicator, GtkStatusIcon* icon) {
    if (icon && g_library_unfallback) g_library_unfallback(indicator, icon);
}

void limit_fallback_to_x11() {
    auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    if (klass->fallback != &fallback_on_x11_only) {
        g_library_fallback = klass->fallback;
        g_library_unfallback = klass->unfallback;
        klass->fallback = &fallback_on_x11_only;
        klass->unfallback = &unfallback_if_made;
    }
    g_type_class_unref(klass);
}

}  // namespace

struct TrayIcon::Impl {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::function<void(const std::string&)> handler;
    std::vector<std::unique_ptr<std::string>> item_ids;  // outlive the menu items that point at them

    ~Impl() {
        if (menu) g_object_unref(menu);
        if (indicator) g_object_unref(indicator);
    }
};

TrayIcon::TrayIcon(std::string id, const std::filesystem::path& icon_file)
    : id_(std::move(id)), impl_(std::make_unique<Impl>()) {
    const std::string indicator_id = "net.zennary.Orrely." + id_;
    limit_fallback_to_x11();
    impl_->indicator =
        app_indicator_new(indicator_id.c_str(), icon_file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // The indicator needs a menu before it is shown; start with an empty one.
    impl_->menu = gtk_menu_new();
    g_object_ref_sink(impl_->menu);
    app_indicator_set_menu(impl_->indicator, GTK_MENU(impl_->menu));
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::set_menu(const Menu& menu) {
    GtkWidget* gtk_menu = gtk_menu_new();
    g_object_ref_sink(gtk_menu);
    impl_->item_ids.clear();
    for (const MenuItem& item : menu.items) {
        GtkWidget* widget = nullptr;
        if (item.separator) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(widget, item.enabled);
            impl_->item_ids.push_back(std::make_unique<std::string>(item.id));
            g_object_set_data(G_OBJECT(widget), "orrely-tray", impl_.get());
            g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer data) {
                                 auto* impl =
                                     static_cast<Impl*>(g_object_get_data(G_OBJECT(w), "orrely-tray"));
                                 const std::string id = *static_cast<std::string*>(data);
                                 if (impl && impl->handler) catch_panic([&] { impl->handler(id); });
                             }),
                             impl_->item_ids.back().get());
        }
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
    }
    app_indicator_set_menu(impl_->indicator, GTK_MENU(gtk_menu));
    if (impl_->menu) g_object_unref(impl_->menu);
    impl_->menu = gtk_menu;
}

void TrayIcon::on_menu_event(std::function<void(const std::string& id)> handler) {
    impl_->handler = std::move(handler);
}

void TrayIcon::remove() {
    if (impl_->indicator) app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace orrely::shell
