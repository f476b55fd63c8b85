#pragma once
#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/wayland/toplevel_backend.hpp"

namespace orrely::platform::wayland {

// GNOME Shell on Wayland, through the extension Orrely ships (gnome_extension.hpp): it reports the
// focused window and that window's title changes to an object this backend exports on the session
// bus. Only calls from the owner of org.gnome.Shell are taken. Idle time comes from Mutter's idle
// monitor. Bus calls are handled on the default GLib main context.
class GnomeShellBackend : public ToplevelBackend {
  public:
    static constexpr const char* kObjectPath = "/net/zennary/Orrely/WindowReport";
    static constexpr const char* kInterface = "net.zennary.Orrely.WindowReport";
    // The extension's own object (on the Shell's connection, same path): Report() has the current
    // state sent again.
    static constexpr const char* kShellInterface = "net.zennary.Orrely.ShellWindowReport";

    struct Start {
        // Also when the extension does not run yet (extension_running() false): it listens for the
        // extension being switched on. Null only where GNOME Shell cannot be reached at all.
        std::shared_ptr<GnomeShellBackend> backend;
        // Said once on standard error.
        std::string message;
        // Shown once as a desktop notification when not empty.
        std::string notification;
    };

    // Installs the extension into `data_home` (the user's data directory when empty) when it is
    // missing or older than ours, enables it through `settings` (the user's org.gnome.shell
    // settings when null) only when it was written now, and exports the report object on `bus` (the
    // session bus when null), whether the Shell runs the extension yet or not. The extension's
    // reports go to the owner of net.zennary.Orrely: that name must be owned on `bus`. Call on the
    // thread that turns the default main context.
    static Start start(WaylandOptions options = {}, GDBusConnection* bus = nullptr,
                       std::filesystem::path data_home = {}, GSettings* settings = nullptr);
    ~GnomeShellBackend() override;

    Backend backend();

    // Follows the extension in the running Shell: `changed(false)` as soon as it stops running
    // (switched off, removed, failed: the Shell's ExtensionStateChanged; or the Shell leaves the
    // bus), `changed(true)` as soon as it runs again (its state, or a report from it). Nothing is
    // announced to the workspace's observers for either: the caller tells the capture. Main context.
    void follow_extension(std::function<void(bool running)> changed);
    // Whether the extension runs, as last heard (main context).
    bool extension_running() const { return running_; }

  private:
    GnomeShellBackend(WaylandOptions options, GDBusConnection* bus);
    // Exports the report object; `running`: the extension runs, and its report of the window in
    // front is asked for as the starting point.
    bool listen(bool running);
    static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer self);
    bool from_shell(const gchar* sender);
    void focused(const std::string& window, const std::string& title, const std::string& wm_class,
                 const std::string& gtk_application_id, const std::string& sandboxed_app_id, int pid);

    static void on_state_changed(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                 const gchar* interface, const gchar* signal, GVariant* parameters,
                                 gpointer self);
    static void on_shell_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
    static void on_shell_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
    void extension_stopped();
    void extension_started(bool ask_for_report);

    GDBusConnection* bus_;
    guint registration_ = 0;
    std::string shell_owner_;
    bool running_ = true;
    std::function<void(bool)> changed_;
    guint state_subscription_ = 0;
    guint shell_watch_ = 0;
};

// Mutter's idle monitor (org.gnome.Mutter.IdleMonitor, the core monitor) on `bus`: the time since
// the last input anywhere in the session, in milliseconds on the bus (any thread).
std::shared_ptr<IdleTimeSource> mutter_idle_source(GDBusConnection* bus);

}  // namespace orrely::platform::wayland
