#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/panic.hpp"
#include "shell/main_thread.hpp"
#include "shell/setup_runner.hpp"
#include "shell/web_context.hpp"

namespace orrely::shell {
namespace {

class PageEmitter : public EventEmitter {
  public:
    explicit PageEmitter(std::weak_ptr<Shell> shell) : shell_(std::move(shell)) {}
    void emit(const std::string& event, const nlohmann::json& payload) override {
        auto shell = shell_.lock();
        if (!shell) throw Error("the shell is gone; event " + event + " was not delivered");
        shell->emit(event, payload);
    }

  private:
    std::weak_ptr<Shell> shell_;
};

}  // namespace

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.add(std::move(plugin));
    return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
    window_event_ = std::move(hook);
    return *this;
}

std::shared_ptr<Shell> Builder::build(Context context) {
    mark_main_thread();
    // Our own identity for the window system: WM_CLASS and the application id.
    g_set_prgname(context.config.bundle_identifier.c_str());
    g_set_application_name(context.config.product_name.c_str());
    // No command line reaches GTK: arguments change nothing.
    if (!gtk_init_check(nullptr, nullptr)) throw ShellError("failed to initialize GTK: cannot open display");
    adopt_launch_token();

    auto shell = std::make_shared<Shell>(Shell::Key{}, app_, std::move(plugins_), std::move(command_handler_),
                                         std::move(setup_), std::move(window_event_), std::move(context));
    app_.manage<Shell>(shell);
    app_.manage<Windows>(std::shared_ptr<Windows>(shell, static_cast<Windows*>(shell.get())));
    app_.set_emitter(std::make_shared<PageEmitter>(shell));
    return shell;
}

Shell::Shell(Key, AppHandle app, PluginList plugins, CommandHandler handler, SetupHook setup,
             WindowEventHook window_event, Context context)
    : app_(std::move(app)),
      plugins_(std::move(plugins)),
      bridge_(app_, plugins_, std::move(handler)),
      setup_(std::move(setup)),
      window_event_(std::move(window_event)),
      context_(std::move(context)) {
    WebContextSetup web = create_web_context(app_, context_);
    web_context_ = web.context;
    automation_ = web.automation;

    std::filesystem::path icon =
        write_runtime_file(app_, "tray-" + context_.tray_id + ".png", context_.tray_icon_png);
    tray_ = std::make_unique<TrayIcon>(context_.tray_id, icon);
}

Shell::~Shell() {
    windows_.clear();
    tray_.reset();
    if (web_context_) g_object_unref(web_context_);
}

int Shell::run(RunEventHandler handler) {
    run_handler_ = std::move(handler);
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            static_cast<Shell*>(data)->start();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    return setup_status_;
}

void Shell::start() {
    bool ok = catch_panic([&] {
        for (const auto& plugin : plugins_.all()) plugin->setup(*this);
    });
    std::string failure;
    if (ok && setup_) ok = run_setup_hook([&] { setup_(*this); }, &failure);
    if (!ok) {
        setup_status_ = kPanicExitStatus;
        // Standard error has the report; someone who started us from a menu sees only this.
        if (!failure.empty()) show_start_failure(failure);
        gtk_main_quit();
        return;
    }
    RunEvent ready = RunEvent::ready();
    deliver_run_event(ready);
}

void Shell::show_start_failure(const std::string& text) {
    windows_.clear();
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               (context_.config.product_name + " could not start").c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), (context_.config.product_name + " could not start").c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    failure_dialog_ = dialog;
    failure_text_ = text;
    gtk_dialog_run(GTK_DIALOG(dialog));
    failure_dialog_ = nullptr;
    gtk_widget_destroy(dialog);
}

std::optional<std::string> Shell::present_start_failure(const std::string& startup_id) {
    if (!failure_dialog_) return std::nullopt;
    present_window(failure_dialog_, startup_id);
    return failure_text_;
}

void Shell::deliver_run_event(RunEvent& event) {
    if (run_handler_) catch_panic([&] { run_handler_(app_, event); });
}

void Shell::set_activation_policy_accessory() {
    accessory_ = true;
    for (auto& [label, window] : windows_) window->set_skip_taskbar(true);
}

WindowControl& Shell::create_window(const WindowOptions& options) {
    if (windows_.contains(options.label))
        throw ShellError("a window labelled " + options.label + " already exists");
    std::vector<std::string> scripts;
    for (const auto& plugin : plugins_.all()) {
        std::string script = plugin->init_script();
        if (!script.empty()) scripts.push_back(std::move(script));
    }
    WebWindow::Callbacks callbacks;
    callbacks.window_event = [this](WebWindow& w, WindowEvent& e) { on_window_event(w, e); };
    callbacks.bridge_call = [this](WebWindow&, BridgeCall call, Reply respond) {
        bridge_.handle(call, std::move(respond));
    };
    auto window = std::make_unique<WebWindow>(web_context_, options, scripts, context_.window_icon_png,
                                              automation_ && options.label == "main", std::move(callbacks));
    window->set_skip_taskbar(accessory_);
    WebWindow& ref = *window;
    windows_.emplace(options.label, std::move(window));
    register_automation_view(web_context_, ref.web_view());
    return ref;
}

WindowControl* Shell::get(const std::string& label) {
    return run_on_main_and_wait([&]() -> WindowControl* {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    });
}

TrayIcon* Shell::tray_by_id(const std::string& id) {
    return tray_ && tray_->id() == id ? tray_.get() : nullptr;
}

void Shell::emit(const std::string& event, const nlohmann::json& payload) {
    std::string script = event_dispatch_script(event, payload);
    std::weak_ptr<Shell> weak = weak_from_this();
    post_to_main([weak, script = std::move(script)] {
        if (auto self = weak.lock()) {
            for (auto& [label, window] : self->windows_) window->evaluate_script(script);
        }
    });
}

void Shell::on_window_event(WebWindow& window, WindowEvent& event) {
    if (window_event_) window_event_(window, event);
    if (event.kind() == WindowEvent::Kind::CloseRequested && !event.close_prevented()) {
        // Destroying the window inside its own signal is safe: GTK holds a reference meanwhile.
        std::string label = window.label();
        auto node = windows_.extract(label);
        node.mapped().reset();
        if (windows_.empty()) request_exit(std::nullopt);
    }
}

void Shell::request_exit(std::optional<int> code) {
    std::weak_ptr<Shell> weak = weak_from_this();
    post_to_main([weak, code] {
        auto self = weak.lock();
        if (!self) return;
        RunEvent event = RunEvent::exit_requested(code);
        self->deliver_run_event(event);
        if (!event.exit_prevented()) {
            self->cleanup_before_exit();
            RunEvent exit_event = RunEvent::exit();
            self->deliver_run_event(exit_event);
            self->exit(code.value_or(0));
        }
    });
}

void Shell::cleanup_before_exit() {
    if (tray_) tray_->remove();
    tray_.reset();
    windows_.clear();
}

void Shell::exit(int code) {
    std::fflush(nullptr);
    // Detached threads keep running until the end; static destructors must not pull state from
    // under them, so the process ends without running them.
    std::_Exit(code);
}

}  // namespace orrely::shell
