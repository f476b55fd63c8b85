#include "platform/wayland/gnome_backend.hpp"

#include <mutex>
#include <string_view>
#include <utility>

#include "platform/wayland/bus_calls.hpp"
#include "platform/wayland/gnome_extension.hpp"

namespace orrely::platform::wayland {
namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="net.zennary.Orrely.WindowReport">
    <method name="Focused">
      <arg name="window" type="s" direction="in"/>
      <arg name="title" type="s" direction="in"/>
      <arg name="wm_class" type="s" direction="in"/>
      <arg name="gtk_application_id" type="s" direction="in"/>
      <arg name="sandboxed_app_id" type="s" direction="in"/>
      <arg name="pid" type="i" direction="in"/>
    </method>
    <method name="Unfocused"/>
    <method name="TitleChanged">
      <arg name="window" type="s" direction="in"/>
      <arg name="title" type="s" direction="in"/>
    </method>
    <method name="Closed">
      <arg name="window" type="s" direction="in"/>
    </method>
  </interface>
</node>)";

constexpr const char* kFallback = "orrely: window capture: X11 through XWayland";
constexpr const char* kLogInAgain = "log out and in once to track all windows";

// GNOME Shell's extension states: 1 is running (ENABLED up to 47, ACTIVE from 48 on).
bool extension_runs(GDBusConnection* bus) {
    GVariant* reply = bus_call(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                               "GetExtensionInfo", g_variant_new("(s)", kGnomeExtensionUuid), "(a{sv})");
    if (!reply) return false;
    GVariant* info = g_variant_get_child_value(reply, 0);
    double state = 0;
    const bool known = g_variant_lookup(info, "state", "d", &state);
    g_variant_unref(info);
    g_variant_unref(reply);
    return known && state == 1;
}

std::optional<int> running_shell_major(GDBusConnection* bus) {
    GVariant* reply = bus_call(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
                               "Get", g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), "(v)");
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<int> major;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        major = shell_major_version(g_variant_get_string(value, nullptr));
    g_variant_unref(value);
    g_variant_unref(reply);
    return major;
}

constexpr const char* kIdleMonitor = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kIdleMonitorPath = "/org/gnome/Mutter/IdleMonitor/Core";

// Mutter's idle monitor. Input is waited for with a user-active watch, which Mutter fires (and
// drops) at the next input; its signal is heard on a main context of this source's own, turned
// only by the waiting thread, so that a wait neither needs nor disturbs the application's main
// context.
class MutterIdle : public IdleTimeSource {
  public:
    explicit MutterIdle(GDBusConnection* bus) : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {}
    ~MutterIdle() override {
        if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        if (context_) g_main_context_unref(context_);
        g_object_unref(bus_);
    }
    std::optional<std::uint64_t> idle_time_ns() override {
        GVariant* reply = bus_call(bus_, kIdleMonitor, kIdleMonitorPath, kIdleMonitor, "GetIdletime", nullptr, "(t)");
        if (!reply) return std::nullopt;
        guint64 ms = 0;
        g_variant_get(reply, "(t)", &ms);
        g_variant_unref(reply);
        return static_cast<std::uint64_t>(ms) * 1'000'000ULL;
    }
    Wait wait_for_input(std::uint64_t idle_ns, std::chrono::milliseconds timeout) override {
        std::lock_guard lock(wait_mutex_);
        if (!context_) context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        const Wait waited = wait_on_own_context(idle_ns, timeout);
        g_main_context_pop_thread_default(context_);
        return waited;
    }

  private:
    Wait wait_on_own_context(std::uint64_t idle_ns, std::chrono::milliseconds timeout) {
        // Subscribed while the own context is the thread's default: the signal is dispatched there.
        if (!subscription_)
            subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kIdleMonitor, "WatchFired",
                                                               kIdleMonitorPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                               &MutterIdle::on_fired, this, nullptr);
        GVariant* added = bus_call(bus_, kIdleMonitor, kIdleMonitorPath, kIdleMonitor, "AddUserActiveWatch",
                                   nullptr, "(u)");
        if (!added) return Wait::CannotWait;
        g_variant_get(added, "(u)", &watch_);
        g_variant_unref(added);
        fired_ = false;
        // Input between the figure read and the watch fires no watch, but shows in the idle time.
        if (auto now = idle_time_ns(); now && *now < idle_ns) {
            remove_watch();
            return Wait::Input;
        }
        bool timed_out = false;
        GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
        g_source_set_callback(
            timer,
            [](gpointer flag) {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &timed_out, nullptr);
        g_source_attach(timer, context_);
        while (!fired_ && !timed_out) g_main_context_iteration(context_, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        if (fired_) return Wait::Input;  // a fired user-active watch is gone already
        remove_watch();
        return Wait::TimedOut;
    }

    void remove_watch() {
        if (GVariant* r = bus_call(bus_, kIdleMonitor, kIdleMonitorPath, kIdleMonitor, "RemoveWatch",
                                   g_variant_new("(u)", watch_), nullptr))
            g_variant_unref(r);
    }

    static void on_fired(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
        auto* self = static_cast<MutterIdle*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        // Only the watch of this wait: one of an earlier wait may fire late.
        if (id == self->watch_) self->fired_ = true;
    }

    GDBusConnection* bus_;
    std::mutex wait_mutex_;
    GMainContext* context_ = nullptr;
    guint subscription_ = 0;
    guint32 watch_ = 0;
    bool fired_ = false;
};

}  // namespace

std::shared_ptr<IdleTimeSource> mutter_idle_source(GDBusConnection* bus) {
    return std::make_shared<MutterIdle>(bus);
}

GnomeShellBackend::Start GnomeShellBackend::start(WaylandOptions options, GDBusConnection* bus,
                                                  std::filesystem::path data_home, GSettings* settings) {
    if (bus) {
        g_object_ref(bus);
    } else {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return {nullptr, std::string(kFallback) + "; there is no session bus to reach GNOME Shell", ""};
    }
    std::shared_ptr<GnomeShellBackend> backend(new GnomeShellBackend(std::move(options), bus));
    const auto major = running_shell_major(bus);
    if (!major)
        return {nullptr,
                std::string(kFallback) +
                    "; GNOME Shell does not answer on the session bus, so only "
                    "XWayland windows are tracked",
                ""};
    if (data_home.empty()) data_home = g_get_user_data_dir();
    const auto installed = install_gnome_extension(gnome_extension_dir(data_home), *major);
    // Switched on only with a copy written now (a first install, or an update): a user who switched
    // it off or took it out of the list since is not overruled at the next start.
    const auto enabled = installed == ExtensionInstall::Written ? enable_gnome_extension(settings)
                                                                : gnome_extension_switch(settings);
    // Whatever keeps the extension from running now, the user may switch it on while Orrely runs:
    // the report object is there and the Shell's state signal heard from the start, so that it is
    // taken up at once. Orrely itself never switches it on here.
    auto waiting = [&](std::string message, std::string notification) -> Start {
        if (!backend->listen(false)) backend.reset();
        return {std::move(backend), std::move(message), std::move(notification)};
    };
    if (enabled == ExtensionSwitch::ExtensionsRefused)
        return waiting(std::string(kFallback) +
                           "; GNOME Shell extensions are switched off (org.gnome.shell "
                           "disable-user-extensions), so only XWayland windows are tracked",
                       "GNOME Shell extensions are switched off: only XWayland windows are tracked.");
    if (enabled == ExtensionSwitch::DisabledByUser || enabled == ExtensionSwitch::NotEnabled)
        return waiting(
            std::string(kFallback) + "; Orrely's GNOME Shell extension (" + kGnomeExtensionUuid +
                ") is switched off, so only XWayland windows are tracked; to track all windows, " +
                kGnomeExtensionHowToEnable,
            std::string("Orrely's GNOME Shell extension is switched off: only XWayland windows are tracked. "
                        "To track all windows, ") +
                kGnomeExtensionHowToEnable + ".");
    if (installed != ExtensionInstall::Failed && extension_runs(bus) && backend->listen(true))
        return {backend, "orrely: window capture: Wayland (GNOME Shell extension)", ""};
    if (installed == ExtensionInstall::Failed)
        return waiting(std::string(kFallback) + "; Orrely's GNOME Shell extension cannot be written to " +
                           gnome_extension_dir(data_home).string() + ", so only XWayland windows are tracked",
                       "");
    // GNOME Shell on Wayland loads a newly installed extension only when it starts.
    return waiting(std::string(kFallback) + " until the next login: Orrely's GNOME Shell extension is installed; " +
                       kLogInAgain,
                   std::string("Orrely tracks only XWayland windows until the next login: ") + kLogInAgain + ".");
}

GnomeShellBackend::GnomeShellBackend(WaylandOptions options, GDBusConnection* bus)
    : ToplevelBackend(std::move(options)), bus_(bus) {}

GnomeShellBackend::~GnomeShellBackend() {
    if (state_subscription_) g_dbus_connection_signal_unsubscribe(bus_, state_subscription_);
    if (shell_watch_) g_bus_unwatch_name(shell_watch_);
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
}

bool GnomeShellBackend::listen(bool running) {
    shell_owner_ = bus_name_owner(bus_, "org.gnome.Shell");
    if (shell_owner_.empty()) return false;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&GnomeShellBackend::on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, kObjectPath, info->interfaces[0], &vtable, this,
                                                      nullptr, nullptr);
    g_dbus_node_info_unref(info);
    if (!registration_) return false;
    running_ = running;
    if (running) {
        // The extension answers with the current window: the starting point.
        hold_first_report();
        GVariant* asked =
            bus_call(bus_, "org.gnome.Shell", kObjectPath, kShellInterface, "Report", nullptr, nullptr);
        if (!asked) {
            release_first_report();
            g_dbus_connection_unregister_object(bus_, registration_);
            registration_ = 0;
            return false;
        }
        g_variant_unref(asked);
    }
    if (options_.watch_sleep) watch_sleep();
    return true;
}

Backend GnomeShellBackend::backend() {
    auto self = std::static_pointer_cast<GnomeShellBackend>(shared_from_this());
    return Backend{self, self, self, mutter_idle_source(bus_)};
}

void GnomeShellBackend::follow_extension(std::function<void(bool running)> changed) {
    changed_ = std::move(changed);
    if (!state_subscription_)
        state_subscription_ = g_dbus_connection_signal_subscribe(
            bus_, "org.gnome.Shell", "org.gnome.Shell.Extensions", "ExtensionStateChanged",
            "/org/gnome/Shell", kGnomeExtensionUuid, G_DBUS_SIGNAL_FLAGS_NONE,
            &GnomeShellBackend::on_state_changed, this, nullptr);
    if (!shell_watch_)
        shell_watch_ = g_bus_watch_name_on_connection(bus_, "org.gnome.Shell", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                      &GnomeShellBackend::on_shell_appeared,
                                                      &GnomeShellBackend::on_shell_vanished, this, nullptr);
}

void GnomeShellBackend::on_state_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                         const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<GnomeShellBackend*>(data);
    if (!self->from_shell(sender) || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
    const gchar* uuid = nullptr;
    GVariant* info = nullptr;
    g_variant_get(parameters, "(&s@a{sv})", &uuid, &info);
    double state = 0;
    const bool known = g_variant_lookup(info, "state", "d", &state);
    g_variant_unref(info);
    if (!known || std::string_view(uuid) != kGnomeExtensionUuid) return;
    // 1 runs (ENABLED up to 47, ACTIVE from 48 on); 8 is ENABLING, on its way to 1. Anything else
    // (disabled, error, out of date, uninstalled, disabling) reports nothing any more.
    if (state == 1)
        self->extension_started(true);
    else if (state != 8)
        self->extension_stopped();
}

void GnomeShellBackend::on_shell_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<GnomeShellBackend*>(data);
    if (self->shell_owner_ == owner) return;  // the Shell we know, as the watch starts
    self->shell_owner_ = owner;
    // A new Shell (a restart): its extension tells us itself once it runs; asked here in case it
    // runs already.
    if (extension_runs(self->bus_)) self->extension_started(true);
}

void GnomeShellBackend::on_shell_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<GnomeShellBackend*>(data);
    self->extension_stopped();
}

void GnomeShellBackend::extension_stopped() {
    if (!running_) return;
    running_ = false;
    forget_active();
    if (changed_) changed_(false);
}

void GnomeShellBackend::extension_started(bool ask_for_report) {
    if (running_) return;
    running_ = true;
    if (changed_) changed_(true);
    // The current window, as a change: without waiting for the answer on the main context.
    if (ask_for_report)
        g_dbus_connection_call(bus_, "org.gnome.Shell", kObjectPath, kShellInterface, "Report", nullptr,
                               nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr, nullptr);
}

bool GnomeShellBackend::from_shell(const gchar* sender) {
    if (!sender) return false;
    if (shell_owner_ == sender) return true;
    // The Shell may have been restarted (and have enabled the extension again).
    shell_owner_ = bus_name_owner(bus_, "org.gnome.Shell");
    return shell_owner_ == sender;
}

void GnomeShellBackend::focused(const std::string& window, const std::string& title,
                                const std::string& wm_class, const std::string& gtk_application_id,
                                const std::string& sandboxed_app_id, int pid) {
    x11::WindowFacts facts;
    facts.pid = pid > 0 && pid < kFirstApplicationKey ? pid : -1;
    if (!gtk_application_id.empty()) facts.gtk_application_id = gtk_application_id;
    if (!sandboxed_app_id.empty()) facts.flatpak_id = sandboxed_app_id;
    if (!wm_class.empty()) facts.wm_class_class = wm_class;
    // A native Wayland window's WM class is its app id.
    const std::string& app_id = !gtk_application_id.empty() ? gtk_application_id
                                : !sandboxed_app_id.empty() ? sandboxed_app_id
                                                            : wm_class;
    const int key = facts.pid > 0 ? facts.pid : application_key(app_id + '\n' + wm_class);
    reported_active(window, key, identify(app_id, facts), title);
}

void GnomeShellBackend::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                gpointer data) {
    auto* self = static_cast<GnomeShellBackend*>(data);
    if (!self->from_shell(sender)) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "only GNOME Shell reports windows");
        return;
    }
    const std::string name = method;
    // A report comes only from a running extension: it runs again (its report when it is switched
    // on comes before the Shell's signal that says so).
    self->extension_started(false);
    if (name == "Focused") {
        const gchar *window = nullptr, *title = nullptr, *wm_class = nullptr, *gtk_id = nullptr,
                    *sandboxed = nullptr;
        gint32 pid = 0;
        g_variant_get(parameters, "(&s&s&s&s&si)", &window, &title, &wm_class, &gtk_id, &sandboxed, &pid);
        self->focused(window, title, wm_class, gtk_id, sandboxed, pid);
    } else if (name == "Unfocused") {
        self->reported_none();
    } else if (name == "TitleChanged") {
        const gchar *window = nullptr, *title = nullptr;
        g_variant_get(parameters, "(&s&s)", &window, &title);
        self->reported_title(window, title);
    } else if (name == "Closed") {
        const gchar* window = nullptr;
        g_variant_get(parameters, "(&s)", &window);
        self->reported_closed(window);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace orrely::platform::wayland
