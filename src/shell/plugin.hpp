#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "state/app_handle.hpp"

namespace orrely::shell {

class Shell;

// Answers one call from a page. ok = false: value is the error text as a JSON string. Call it exactly
// once, from any thread; the answer reaches the page on the main thread.
using Responder = std::function<void(bool ok, nlohmann::json value)>;

// Who is calling: the window's label ("main") and the page's origin ("orrely://app" for our own pages).
struct InvokeContext {
    AppHandle app;
    std::string window_label;
    std::string origin;
};

// A named group of shell commands reached from the page as "plugin:<name>|<command>". The grant check
// has already admitted the call when invoke runs. invoke runs on the main thread: work that may block
// belongs on a thread started with spawn_thread, answering through the responder when done.
class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    virtual void invoke(const InvokeContext& ctx, const std::string& command, const nlohmann::json& args,
                        Responder respond) = 0;
    // Runs once on the main thread when the event loop starts, before the application's setup hook
    // (so before any window exists).
    virtual void setup(Shell&) {}
    // Script added to every page at document start (before the page's own scripts).
    virtual std::string init_script() const { return {}; }
};

}  // namespace orrely::shell
