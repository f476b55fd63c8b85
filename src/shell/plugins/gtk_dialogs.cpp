#include <gtk/gtk.h>

#include <memory>

#include "shell/plugins/dialog_service.hpp"

namespace orrely::shell::plugins {
namespace {

// The callback a dialog answers through, owned by the dialog's signal connection: GLib frees it
// when the dialog is finalised.
template <typename State>
void connect_response(gpointer dialog, std::unique_ptr<State> state, GCallback handler) {
    g_signal_connect_data(
        dialog, "response", handler, state.release(),
        [](gpointer data, GClosure*) { std::unique_ptr<State> owned(static_cast<State*>(data)); },
        GConnectFlags(0));
}

struct FileState {
    DialogService::PathsCallback done;
};

std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* list = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = list; item; item = item->next) {
        paths.emplace_back(static_cast<char*>(item->data));
        g_free(item->data);
    }
    g_slist_free(list);
    return paths;
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* state = static_cast<FileState*>(data);
    auto done = std::move(state->done);
    std::optional<std::vector<std::string>> answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        auto paths = chosen_files(GTK_FILE_CHOOSER(dialog));
        if (!paths.empty()) answer = std::move(paths);
    }
    g_object_unref(dialog);  // the reference taken when it was made; GLib keeps one during the signal
    if (done) done(std::move(answer));
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
    std::error_code ec;
    std::filesystem::path p(path);
    if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.c_str());
        return;
    }
    if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    }
    if (save && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& extension : f.extensions) {
            gtk_file_filter_add_pattern(filter, extension == "*" ? "*" : ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

struct AnswerState {
    std::function<void(bool)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* state = static_cast<AnswerState*>(data);
    auto done = std::move(state->done);
    bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK || response == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (done) done(yes);
}

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageKind::Error:
            return GTK_MESSAGE_ERROR;
        case MessageKind::Info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

class GtkDialogService : public DialogService {
  public:
    explicit GtkDialogService(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

    void open(const FileDialogOptions& options, PathsCallback done) override {
        show_chooser(options,
                     options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                     std::move(done));
    }

    void save(const FileDialogOptions& options, PathCallback done) override {
        show_chooser(options, GTK_FILE_CHOOSER_ACTION_SAVE,
                     [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
                         done(paths ? std::optional<std::string>(paths->front()) : std::nullopt);
                     });
    }

    void message(const MessageOptions& options, std::function<void()> done) override {
        show_message(options, GTK_BUTTONS_OK, [done = std::move(done)](bool) { done(); });
    }

    void ask(const MessageOptions& options, bool ok_cancel, AnswerCallback done) override {
        show_message(options, ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_YES_NO, std::move(done));
    }

  private:
    GtkWindow* parent() const { return parent_ ? parent_() : nullptr; }

    void show_chooser(const FileDialogOptions& options, GtkFileChooserAction action, PathsCallback done) {
        const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            options.title ? options.title->c_str() : nullptr, parent(), action, nullptr, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, options.multiple && !save);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
        if (options.default_path) apply_default_path(chooser, *options.default_path, save);
        add_filters(chooser, options.filters);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        connect_response(dialog, std::make_unique<FileState>(FileState{std::move(done)}),
                         G_CALLBACK(on_file_response));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    void show_message(const MessageOptions& options, GtkButtonsType buttons, std::function<void(bool)> done) {
        const bool custom = options.ok_label || options.cancel_label;
        GtkWidget* dialog = gtk_message_dialog_new(
            parent(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            message_type(options.kind), custom ? GTK_BUTTONS_NONE : buttons, "%s", options.message.c_str());
        if (custom) {
            if (buttons != GTK_BUTTONS_OK) {
                gtk_dialog_add_button(GTK_DIALOG(dialog),
                                      options.cancel_label
                                          ? options.cancel_label->c_str()
                                          : (buttons == GTK_BUTTONS_YES_NO ? "_No" : "_Cancel"),
                                      GTK_RESPONSE_CANCEL);
            }
            gtk_dialog_add_button(GTK_DIALOG(dialog),
                                  options.ok_label ? options.ok_label->c_str()
                                                   : (buttons == GTK_BUTTONS_YES_NO ? "_Yes" : "_OK"),
                                  GTK_RESPONSE_OK);
        }
        if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
        connect_response(dialog, std::make_unique<AnswerState>(AnswerState{std::move(done)}),
                         G_CALLBACK(on_message_response));
        gtk_widget_show(dialog);
    }

    std::function<GtkWindow*()> parent_;
};

}  // namespace

std::shared_ptr<DialogService> make_gtk_dialog_service(std::function<GtkWindow*()> parent) {
    return std::make_shared<GtkDialogService>(std::move(parent));
}

}  // namespace orrely::shell::plugins
