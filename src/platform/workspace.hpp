#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/time.hpp"

namespace orrely::platform {

// The frontmost application as the workspace reports it.
struct RunningApplication {
    std::optional<std::string> bundle_identifier;
    std::optional<std::string> localized_name;
    int pid = -1;  // -1: unknown

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// NoActiveWindow: no window is active any more (the last one minimised or closed, an empty
// workspace, the desktop itself); the next activation reports the window that ends it.
enum class WorkspaceNotification { DidActivateApplication, WillSleep, DidWake, NoActiveWindow };

// The workspace notification centre. Handlers run on the main thread (the thread that turns the
// main event loop), one after another, in the order the events happened.
class Workspace {
  public:
    using Handler = std::function<void()>;
    using Token = std::uint64_t;

    virtual ~Workspace() = default;
    virtual Token add_observer(WorkspaceNotification notification, Handler handler) = 0;
    virtual void remove_observer(Token token) = 0;
    // The application in front now; nullopt when there is none.
    virtual std::optional<RunningApplication> frontmost_application() = 0;
    // Since when no window has been active, as the backend saw it first (a backend that waits a
    // moment before it reports "none" tells when the moment began); nullopt: now.
    virtual std::optional<Stamp> no_active_window_since() { return std::nullopt; }
};

}  // namespace orrely::platform
