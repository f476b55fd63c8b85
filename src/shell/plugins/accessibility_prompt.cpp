#include "shell/plugins/accessibility_prompt.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/main_thread.hpp"
#include "shell/web_window.hpp"
#include "shell/window_control.hpp"

namespace orrely::shell::plugins {
namespace {

class GtkAccessibilityPrompt : public commands::AccessibilityPrompt,
                               public std::enable_shared_from_this<GtkAccessibilityPrompt> {
  public:
    explicit GtkAccessibilityPrompt(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
    ~GtkAccessibilityPrompt() override {
        if (open_) g_object_remove_weak_pointer(G_OBJECT(open_), reinterpret_cast<gpointer*>(&open_));
    }

    void ask(std::function<void(bool)> answered) override {
        post_to_main([weak = weak_from_this(), answered = std::move(answered)]() mutable {
            if (auto self = weak.lock()) self->show(std::move(answered));
        });
    }

  private:
    struct Pending {
        std::function<void(bool)> answered;
    };

    // Main thread.
    void show(std::function<void(bool)> answered) {
        if (open_) {
            gtk_window_present(GTK_WINDOW(open_));
            return;
        }
        GtkWindow* parent = parent_ ? parent_() : nullptr;
        GtkWidget* dialog =
            gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                   GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", kAccessibilityPromptQuestion);
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 kAccessibilityPromptExplanation);
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Not now", GTK_RESPONSE_REJECT, "_Enable", GTK_RESPONSE_ACCEPT,
                               nullptr);
        gtk_window_set_title(GTK_WINDOW(dialog), kAccessibilityPromptTitle);
        if (!parent) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        auto* pending = new Pending{std::move(answered)};
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(&GtkAccessibilityPrompt::on_response), pending,
            [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
        // Cleared however the dialog goes, also with its parent window.
        open_ = dialog;
        g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&open_));
        gtk_widget_show(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    }

    static void on_response(GtkDialog* dialog, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        auto answered = std::move(pending->answered);
        gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `pending`
        // Closing the dialog is no answer: the question may be asked again.
        if (!answered) return;
        if (response == GTK_RESPONSE_ACCEPT)
            answered(true);
        else if (response == GTK_RESPONSE_REJECT)
            answered(false);
    }

    std::function<GtkWindow*()> parent_;
    GtkWidget* open_ = nullptr;  // main thread only
};

GtkWindow* main_gtk_window(const AppHandle& app) {
    auto* window = dynamic_cast<WebWindow*>(main_window(app));
    if (!window || !window->web_view()) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(window->web_view()));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

}  // namespace

std::shared_ptr<commands::AccessibilityPrompt> make_gtk_accessibility_prompt(std::function<GtkWindow*()> parent) {
    return std::make_shared<GtkAccessibilityPrompt>(std::move(parent));
}

std::shared_ptr<commands::AccessibilityPrompt> make_main_window_accessibility_prompt(const AppHandle& app) {
    return make_gtk_accessibility_prompt([app] { return main_gtk_window(app); });
}

}  // namespace orrely::shell::plugins
