#pragma once
#include <functional>
#include <memory>
#include <string>

#include "shell/bridge.hpp"
#include "shell/shell_types.hpp"
#include "shell/window_fit.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace orrely::shell {

// One application window holding one web view. Lives on the main thread; the WindowControl methods
// may be called from any thread and hop to the main thread themselves.
class WebWindow : public WindowControl {
  public:
    struct Callbacks {
        std::function<void(WebWindow&, WindowEvent&)> window_event;
        std::function<void(WebWindow&, BridgeCall, Reply)> bridge_call;
    };

    WebWindow(WebKitWebContext* context, const WindowOptions& options,
              const std::vector<std::string>& init_scripts, std::span<const unsigned char> icon_png,
              bool controlled_by_automation, Callbacks callbacks);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    std::string label() const override { return label_; }
    void show() override;
    void hide() override;
    void set_focus() override;
    void set_startup_id(const std::string& id) override;
    bool is_visible() override;
    void minimize() override;
    void toggle_maximize() override;
    void start_dragging() override;

    // Main thread only.
    void evaluate_script(const std::string& script);
    // Keeps the window out of task bars and pagers: the application lives in the tray.
    void set_skip_taskbar(bool on);
    WebKitWebView* web_view() const { return view_; }
    void dispatch_bridge_call(BridgeCall call, Reply respond);
    std::string page_uri() const;
    void destroy();
    // Main thread: size and minimum size within the monitor's work area (see fit_to_work_area).
    void fit_to_screen();

  private:
    WindowSize designed_;
    std::string label_;
    bool maximizable_ = true;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    Callbacks callbacks_;
    std::string startup_id_;  // main thread
};

// Main thread: brings `window` to the front as the launch that `startup_id` names (empty: as the
// application itself, which on Wayland only asks for attention).
void present_window(GtkWidget* window, const std::string& startup_id);

// Main thread, once after GTK's start: takes this process's own launch token (XDG_ACTIVATION_TOKEN)
// for the first window and removes it from the environment, so that programs started later (an
// opened link, a relaunch) do not inherit it. GTK does the same with DESKTOP_STARTUP_ID.
void adopt_launch_token();

// The address a window option names: relative paths resolve against orrely://app/.
std::string resolve_window_url(const std::string& url);

}  // namespace orrely::shell
