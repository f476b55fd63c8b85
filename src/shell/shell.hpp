#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/plugin_list.hpp"
#include "shell/shell_types.hpp"
#include "shell/tray.hpp"
#include "shell/web_window.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace orrely::shell {

// Collects plugins, the command handler, managed state and hooks, then builds the Shell.
class Builder {
  public:
    Builder();

    // A plugin of a name already registered replaces the earlier one and moves to the end.
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& invoke_handler(CommandHandler handler);
    template <typename T>
    Builder& manage(std::shared_ptr<T> value) {
        app_.manage<T>(std::move(value));
        return *this;
    }
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHook hook);

    const PluginList& plugins() const { return plugins_; }
    const AppHandle& handle() const { return app_; }

    // Starts GTK and builds the web context and the tray icon. Throws ShellError.
    std::shared_ptr<Shell> build(Context context);

  private:
    AppHandle app_;
    PluginList plugins_;
    CommandHandler command_handler_;
    SetupHook setup_;
    WindowEventHook window_event_;
};

// The running application: windows, tray, bridge, events. Main thread only unless stated.
class Shell : public Windows, public std::enable_shared_from_this<Shell> {
  public:
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    AppHandle handle() const { return app_; }
    const Context& context() const { return context_; }

    // Runs the event loop: the plugins' setup, the setup hook, then Ready, until the process exits.
    // Returns kPanicExitStatus when the setup hook failed (its panic report has been printed).
    int run(RunEventHandler handler);

    // Keeps windows out of the task bar: the application lives in the tray.
    void set_activation_policy_accessory();
    WindowControl& create_window(const WindowOptions& options);
    WindowControl* get(const std::string& label) override;
    TrayIcon* tray_by_id(const std::string& id);

    // Any thread: delivers the event to every page.
    void emit(const std::string& event, const nlohmann::json& payload);

    // Asks the loop to end; the run-event handler may refuse. Any thread.
    void request_exit(std::optional<int> code);
    // Removes the tray icon and releases the windows and web views.
    void cleanup_before_exit();
    // Ends the process with the status, without running static destructors under live threads.
    [[noreturn]] void exit(int code);
    // While the message of a failed start is open: brings it to the front, presented with a
    // launch's token (empty for none), and answers the failure's text. nullopt otherwise.
    std::optional<std::string> present_start_failure(const std::string& startup_id);

    // Only the Builder makes a Shell.
    class Key {
        friend class Builder;
        Key() = default;
    };
    Shell(Key, AppHandle app, PluginList plugins, CommandHandler handler, SetupHook setup,
          WindowEventHook window_event, Context context);

  private:
    void start();
    void on_window_event(WebWindow& window, WindowEvent& event);
    void deliver_run_event(RunEvent& event);

    AppHandle app_;
    PluginList plugins_;
    Bridge bridge_;
    SetupHook setup_;
    WindowEventHook window_event_;
    Context context_;
    RunEventHandler run_handler_;
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, std::unique_ptr<WebWindow>> windows_;
    std::unique_ptr<TrayIcon> tray_;
    bool accessory_ = false;
    bool automation_ = false;
    int setup_status_ = 0;
    GtkWidget* failure_dialog_ = nullptr;  // while the message of a failed start is open
    std::string failure_text_;

    // A modal message with the reason the start failed, until the user closes it.
    void show_start_failure(const std::string& text);
};

}  // namespace orrely::shell
