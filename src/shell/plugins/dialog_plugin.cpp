#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/plugins/command_table_plugin.hpp"
#include "shell/plugins/page_scripts.hpp"
#include "shell/plugins/service_file_dialogs.hpp"
#include "shell/plugins/ui_plugins.hpp"
#include "shell/shell.hpp"
#include "shell/web_window.hpp"

namespace orrely::shell::plugins {
namespace {

// Dialogs stay above the window "main" when it exists.
GtkWindow* main_gtk_window(const AppHandle& app) {
    auto* window = dynamic_cast<WebWindow*>(main_window(app));
    if (!window || !window->web_view()) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(window->web_view()));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// The dialogs answer later, on the main thread; invoke returns at once.
class DialogPlugin : public CommandTablePlugin {
  public:
    explicit DialogPlugin(std::shared_ptr<DialogService> dialogs)
        : CommandTablePlugin("dialog"), dialogs_(dialogs) {
        on("message", [this](const InvokeContext&, const nlohmann::json& args, Responder respond) {
            MessageOptions options;
            if (!parse(respond, [&] { options = parse_message_options(args, "message"); })) return;
            service()->message(options, [respond] { respond(true, nullptr); });
        });
        on("ask", [this](const InvokeContext&, const nlohmann::json& args, Responder respond) {
            ask(args, respond, false);
        });
        on("confirm", [this](const InvokeContext&, const nlohmann::json& args, Responder respond) {
            ask(args, respond, true);
        });
        on("open", [this](const InvokeContext&, const nlohmann::json& args, Responder respond) {
            FileDialogOptions options;
            if (!parse(respond, [&] { options = parse_file_dialog_options(args, "open"); })) return;
            bool multiple = options.multiple;
            service()->open(options, [respond, multiple](std::optional<std::vector<std::string>> paths) {
                if (!paths) return respond(true, nullptr);
                respond(true, multiple ? nlohmann::json(*paths) : nlohmann::json(paths->front()));
            });
        });
        on("save", [this](const InvokeContext&, const nlohmann::json& args, Responder respond) {
            FileDialogOptions options;
            if (!parse(respond, [&] { options = parse_file_dialog_options(args, "save"); })) return;
            service()->save(options, [respond](std::optional<std::string> path) {
                respond(true, path ? nlohmann::json(*path) : nlohmann::json(nullptr));
            });
        });
    }

    void setup(Shell& shell) override {
        AppHandle app = shell.handle();
        if (!dialogs_) dialogs_ = make_dialog_service([app] { return main_gtk_window(app); });
        app.manage<commands::FileDialogs>(std::make_shared<ServiceFileDialogs>(dialogs_));
    }

    std::string init_script() const override { return dialog_page_script(); }

  private:
    std::shared_ptr<DialogService> service() {
        if (!dialogs_) dialogs_ = make_dialog_service();
        return dialogs_;
    }

    static bool parse(const Responder& respond, const std::function<void()>& read) {
        try {
            read();
            return true;
        } catch (const std::exception& e) {
            respond(false, e.what());
            return false;
        }
    }

    void ask(const nlohmann::json& args, const Responder& respond, bool ok_cancel) {
        MessageOptions options;
        if (!parse(respond, [&] { options = parse_message_options(args, ok_cancel ? "confirm" : "ask"); }))
            return;
        service()->ask(options, ok_cancel, [respond](bool yes) { respond(true, yes); });
    }

    std::shared_ptr<DialogService> dialogs_;
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin(std::shared_ptr<DialogService> dialogs) {
    return std::make_unique<DialogPlugin>(std::move(dialogs));
}

}  // namespace orrely::shell::plugins
