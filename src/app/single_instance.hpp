#pragma once
// One running instance per user's data: two trackers would record every span twice.
//
// The guarantee is a lock in the data directory: flock(2) on "<data dir>/.lock", held for the
// life of the process. The kernel drops it when the process ends in any way, SIGKILL included,
// and a relaunch (exec) closes it, so the new image takes it again. The window of the running
// instance is reached over the session bus: it owns the bus name of its application id and
// answers org.freedesktop.Application.Activate by showing its window. The second launch passes on
// what its launcher gave it to bring a window to the front (platform data "activation-token" and
// "desktop-startup-id", as GApplication does): on Wayland a window may take the focus only with
// such a token, which the running instance never got from anyone else.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "state/app_handle.hpp"

namespace orrely::app {

// What a launcher gives the program it starts so that its window may come to the front: an
// xdg-activation token on Wayland, a startup-notification id (with the launch's time) on X11.
struct LaunchToken {
    std::string activation_token;  // XDG_ACTIVATION_TOKEN
    std::string startup_id;        // DESKTOP_STARTUP_ID

    // The one to present a window with: the Wayland token where there is one.
    const std::string& preferred() const { return activation_token.empty() ? startup_id : activation_token; }
};

// This launch's token, as the environment holds it. Left in place: GTK takes DESKTOP_STARTUP_ID
// itself at its start, to end the launcher's startup notification.
LaunchToken launch_token();

// True when this process now holds the lock, or when the lock cannot be taken for another
// reason than another holder (opening the database then reports the real fault). False when
// another process holds it.
bool claim_instance_lock(const std::filesystem::path& data_dir);

// Whether another process holds the lock of `data_dir` now: an instance runs there, possibly
// still starting. Creates nothing and takes nothing, so a start at this very moment still gets
// its lock.
bool instance_lock_held(const std::filesystem::path& data_dir);

// Whether there is a session bus to reach without starting one: DBUS_SESSION_BUS_ADDRESS is
// set, or "<runtime dir>/bus" exists (where GLib looks next). GLib's last resort, a bus daemon
// started on the spot (dbus-launch's X11 autolaunch), would leave a daemon and ~/.dbus behind
// for a bus that no instance is on.
bool session_bus_known();

// What the running instance answered to Activate. The start of the running instance may have
// failed: then its message about that is brought to the front instead of a window, and
// `start_failure` holds the message's text.
struct ActivationAnswer {
    enum Kind {
        Shown,        // the window is shown
        StartFailed,  // its start failed; the message saying so is open and brought up
        Unreachable,  // no session bus, or no answer
    } kind = Unreachable;
    std::string start_failure;
};

// Owns `bus_name` on the session bus (queued behind an owner that is going away, such as the
// image a relaunch replaced) and calls `activate` on the main thread for each Activate call, with
// the caller's token (LaunchToken::preferred; empty when it sent none). `activate` answers the
// text of the start's failure when the start failed (its message is what it brought up), nullopt
// when it showed the window. Without a session bus it does nothing. Call on the main thread before
// its loop runs. ActivateAction("quit") calls `quit` on the main thread, after answering; other
// actions are refused.
void serve_activation(const std::string& bus_name,
                      std::function<std::optional<std::string>(const std::string& token)> activate,
                      std::function<void()> quit = {});

// Asks the instance that owns `bus_name` to show itself, handing it `token`, waiting up to `wait`
// for the name to appear (the instance may still be starting). Unreachable without a session bus
// (none is started) or an answer.
ActivationAnswer request_activation(const std::string& bus_name, std::chrono::milliseconds wait,
                                    const LaunchToken& token);

enum class QuitAnswer {
    NotRunning,    // nobody owns the name, and no instance is starting
    Ended,         // asked, and its connection to the bus is gone
    StillRunning,  // asked, and still there after `wait`
    Refused,       // the owner does not offer the "quit" action
    NoBus,         // no session bus to ask on
    NeverOnBus,    // an instance is starting, and did not come onto the bus within `wait`
};

// Asks the instance that owns `bus_name` to quit (org.freedesktop.Application.ActivateAction
// "quit") and waits for it to end, `wait` in all. While nobody owns the name but `starting` says
// an instance is on its way (it holds the instance lock), waits for the name within that bound
// and then asks. Starts nothing when nobody owns the name and none is starting, and no bus when
// there is none.
QuitAnswer request_quit(const std::string& bus_name, std::chrono::milliseconds wait,
                        const std::function<bool()>& starting = {});

// "orrely --quit": the running instance ends as at the tray's "Quit", one still starting as soon
// as its start is through. Returns the exit status: 0 once it has ended or when none runs; 1,
// with a line on standard error, otherwise. Creates nothing in the data directory (it only looks
// at the lock there) and never opens the display.
int quit_running_instance();

// Start-up's step: nullopt when this launch goes on as the one instance; otherwise, after asking
// the running instance to show itself, the status this launch ends with (0 when its window is
// shown, 1 when its start failed and its message is what is open).
std::optional<int> claim_single_instance();

// The running instance's side: a second launch brings the window up as "Open Dashboard" does,
// presented with the second launch's token (after a failed start: the message saying so);
// "orrely --quit" ends it as "Quit" does.
void serve_single_instance(const AppHandle& app);

}  // namespace orrely::app
