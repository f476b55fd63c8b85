#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "shell/asset_map.hpp"
#include "shell/events.hpp"
#include "shell/window_control.hpp"
#include "state/app_handle.hpp"
#include "state/config.hpp"

namespace orrely::shell {

class Shell;

// What the build hands the shell: the application's configuration, the embedded interface and the
// icon images (PNG bytes).
struct Context {
    AppConfig config;
    const AssetMap* assets = nullptr;
    std::span<const unsigned char> window_icon_png;
    std::string tray_id = "main";
    std::span<const unsigned char> tray_icon_png;
};

struct WindowOptions {
    std::string label;
    std::string url;  // relative to our scheme's origin ("index.html"), or a full orrely:// address
    std::string title;
    int min_width = 0;
    int min_height = 0;
    bool centered = false;
    bool resizable = true;
    bool maximizable = true;
};

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    bool separator = false;

    static MenuItem item(std::string id, std::string text, bool enabled = true) {
        return {std::move(id), std::move(text), enabled, false};
    }
    static MenuItem make_separator() { return {"", "", true, true}; }
};

struct Menu {
    std::vector<MenuItem> items;
    Menu& append(MenuItem item) {
        items.push_back(std::move(item));
        return *this;
    }
};

// Hooks the application gives the shell. A setup hook reports failure by throwing.
using SetupHook = std::function<void(Shell&)>;
using WindowEventHook = std::function<void(WindowControl&, WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;
using MenuEventHandler = std::function<void(const AppHandle&, const std::string& id)>;

// The shell's own failures (it cannot start GTK, build a window, ...).
class ShellError : public Error {
  public:
    using Error::Error;
};

// Exit status of a process whose setup hook failed (the panic's status).
inline constexpr int kPanicExitStatus = 101;

}  // namespace orrely::shell
