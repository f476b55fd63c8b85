// bare_webview [PAGE_TEXT]
// A bare WebKitGTK 4.1 window of the application window's size showing a one-line static page, with
// the engine's defaults: the cost of the engine alone, measured beside the application by
// bench/launch_measure.sh. Closing the window ends the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const std::string text = argc > 1 ? argv[1] : "A bare web view.";

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare web view");
    gtk_window_set_default_size(GTK_WINDOW(window), 1150, 886);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    // The text goes in as a text node, not as markup.
    gchar* escaped = g_markup_escape_text(text.c_str(), -1);
    const std::string page = std::string("<!doctype html><p>") + escaped + "</p>";
    g_free(escaped);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), nullptr);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
