#pragma once
// A headless KWin for capture tests: its own runtime directory, its own session bus, a virtual
// output and no input devices. Debian's kwin_wayland carries file capabilities, which a container
// refuses to execute ("Operation not permitted"): a plain copy of the binary runs.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/xvfb_session.hpp"

namespace orrely::testing {

class KWinSession {
  public:
    static constexpr const char* kBinary = "/usr/bin/kwin_wayland";

    static bool installed() { return ::access(kBinary, X_OK) == 0 && find_program("dbus-daemon"); }

    // Null when KWin did not come up (within a minute: the machine may be loaded). With `xwayland`
    // KWin runs XWayland too, at x11_display().
    static std::unique_ptr<KWinSession> start(bool xwayland = false) {
        auto dbus = find_program("dbus-daemon");
        if (!installed() || !dbus) return nullptr;
        std::unique_ptr<KWinSession> s(new KWinSession());
        std::string pattern = (std::filesystem::temp_directory_path() / "orrely-kwin-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return nullptr;
        s->runtime_dir_ = pattern;
        std::error_code ec;
        const auto binary = s->runtime_dir_ / "kwin_wayland";
        std::filesystem::copy_file(kBinary, binary, ec);
        if (ec) return nullptr;

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
        s->bus_daemon_ = spawn_process({*dbus, "--session", "--nofork", "--print-address=1"}, {}, -1, out[1]);
        ::close(out[1]);
        s->bus_address_ = read_line(out[0], std::chrono::seconds(30));
        ::close(out[0]);
        if (s->bus_address_.empty()) return nullptr;
        s->bus_ = g_dbus_connection_new_for_address_sync(
            s->bus_address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!s->bus_) return nullptr;

        const int log =
            ::open((s->runtime_dir_ / "kwin.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Its warnings go to the log with its output (shown when it does not come up).
        std::vector<std::string> argv{
            "/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
            "XDG_RUNTIME_DIR=" + s->runtime_dir_.string(), "HOME=" + s->runtime_dir_.string(),
            "DBUS_SESSION_BUS_ADDRESS=" + s->bus_address_, "KWIN_COMPOSE=Q", "KDE_FULL_SESSION=true",
            "XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_TYPE=wayland", "QT_QPA_PLATFORM=wayland",
            // Lets the tests' client use the fake-input protocol.
            "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1", binary.string(), "--virtual", "--no-lockscreen",
            "--no-kactivities", "--socket", s->wayland_name_, "--width", "1280", "--height", "800"};
        if (xwayland) {
            // KWin starts the programs it is given once XWayland runs, with its DISPLAY: this one
            // writes it down.
            const auto tell = s->runtime_dir_ / "tell-display.sh";
            std::ofstream(tell) << "#!/bin/sh\nprintf '%s\\n' \"$DISPLAY\" > \"$XDG_RUNTIME_DIR/x11-display.tmp\" && "
                                   "mv \"$XDG_RUNTIME_DIR/x11-display.tmp\" \"$XDG_RUNTIME_DIR/x11-display\"\n";
            std::filesystem::permissions(tell, std::filesystem::perms::owner_all);
            argv.push_back("--xwayland");
            argv.push_back(tell.string());
        }
        s->kwin_ = spawn_process(argv, {}, -1, log);
        if (log >= 0) ::close(log);
        if (s->kwin_ <= 0 || !s->wait_until_up() || (xwayland && !s->wait_for_x11_display())) {
            std::ifstream in(s->runtime_dir_ / "kwin.log");
            std::fprintf(stderr, "KWin did not come up; its log:\n%s\n",
                         std::string(std::istreambuf_iterator<char>(in), {}).c_str());
            return nullptr;
        }
        return s;
    }

    ~KWinSession() {
        stop_process(kwin_);
        if (bus_) g_object_unref(bus_);
        stop_process(bus_daemon_);
        std::error_code ec;
        std::filesystem::remove_all(runtime_dir_, ec);
    }
    KWinSession(const KWinSession&) = delete;
    KWinSession& operator=(const KWinSession&) = delete;

    const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
    const std::string& wayland_name() const { return wayland_name_; }
    std::string wayland_socket() const { return (runtime_dir_ / wayland_name_).string(); }
    const std::string& bus_address() const { return bus_address_; }
    // XWayland's display name (":1"), with start(true).
    const std::string& x11_display() const { return x11_display_; }

    // Runs a one-shot KWin script. KWin runs it a moment later: the caller waits for its effect.
    bool run_script(const std::string& text) const {
        const std::string name = "orrely-test-" + std::to_string(++scripts_);
        const auto path = runtime_dir_ / (name + ".js");
        std::ofstream(path) << text;
        GVariant* loaded = call("/Scripting", "org.kde.kwin.Scripting", "loadScript",
                                g_variant_new("(ss)", path.c_str(), name.c_str()), "(i)");
        if (!loaded) return false;
        gint32 id = -1;
        g_variant_get(loaded, "(i)", &id);
        g_variant_unref(loaded);
        if (id < 0) return false;
        GVariant* ran =
            call(("/" + std::to_string(id)).c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr);
        if (!ran) return false;
        g_variant_unref(ran);
        return true;
    }
    // Activates (or closes) the window whose caption is exactly `caption`.
    bool activate(const std::string& caption) const {
        return on_window(caption, "workspace.activeClient = c;");
    }
    bool close(const std::string& caption) const { return on_window(caption, "c.closeWindow();"); }

    // `text` as a script's string literal.
    static std::string js_string(const std::string& text) {
        std::string quoted = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return quoted + '"';
    }

    // Whether KWin has a script of this name loaded.
    bool script_loaded(const std::string& name) const {
        GVariant* reply = call("/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded",
                               g_variant_new("(s)", name.c_str()), "(b)");
        if (!reply) return false;
        gboolean loaded = FALSE;
        g_variant_get(reply, "(b)", &loaded);
        g_variant_unref(reply);
        return loaded;
    }

    // Waits (up to a minute) until `name` has an owner on the session's bus.
    bool wait_for_bus_name(const char* name) const {
        for (int i = 0; i < 600; ++i) {
            GVariant* owner = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                nullptr);
            if (owner) {
                g_variant_unref(owner);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

  private:
    KWinSession() = default;

    GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters,
                   const char* reply_type) const {
        return g_dbus_connection_call_sync(bus_, "org.kde.KWin", path, interface, method, parameters,
                                           reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, nullptr, nullptr);
    }

    bool on_window(const std::string& caption, const std::string& action) const {
        return run_script(
            "var cs = workspace.clientList();\nfor (var i = 0; i < cs.length; ++i) {\n"
            "    var c = cs[i];\n    if (c.caption === " +
            js_string(caption) + ") { " + action + " break; }\n}\n");
    }

    bool wait_for_x11_display() {
        for (int i = 0; i < 600; ++i) {
            std::ifstream in(runtime_dir_ / "x11-display");
            if (std::getline(in, x11_display_) && !x11_display_.empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    bool wait_until_up() {
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (::waitpid(kwin_, &status, WNOHANG) == kwin_) {
                kwin_ = -1;
                return false;
            }
            if (std::filesystem::exists(runtime_dir_ / wayland_name_)) {
                GVariant* owner = g_dbus_connection_call_sync(
                    bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetNameOwner", g_variant_new("(s)", "org.kde.KWin"), G_VARIANT_TYPE("(s)"),
                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
                if (owner) {
                    g_variant_unref(owner);
                    // The scripting interface is registered with the name, or a moment after.
                    if (GVariant* r = call("/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded",
                                           g_variant_new("(s)", "none"), "(b)")) {
                        g_variant_unref(r);
                        return true;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::filesystem::path runtime_dir_;
    std::string wayland_name_ = "wayland-kwin";
    std::string bus_address_;
    std::string x11_display_;
    GDBusConnection* bus_ = nullptr;
    pid_t bus_daemon_ = -1;
    pid_t kwin_ = -1;
    mutable int scripts_ = 0;
};

// Plasma's own shell (the desktop window and a panel) on a KWinSession, as a Plasma session runs
// it: a native Wayland client, with the activity manager it needs to load its desktop. Both are
// stopped, by their process ids, when it goes.
class PlasmaShell {
  public:
    static constexpr const char* kActivityManager = "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd";

    static bool installed() { return find_program("plasmashell") && ::access(kActivityManager, X_OK) == 0; }

    explicit PlasmaShell(const KWinSession& kwin) {
        auto shell = find_program("plasmashell");
        if (!shell || !installed()) return;
        const std::string home = (kwin.runtime_dir() / "plasma-home").string();
        std::filesystem::create_directories(home);
        // Its own home and settings, and the system's data (the shell package, its QML).
        env_ = {"XDG_RUNTIME_DIR=" + kwin.runtime_dir().string(),
                                           "WAYLAND_DISPLAY=" + kwin.wayland_name(),
                                           "DBUS_SESSION_BUS_ADDRESS=" + kwin.bus_address(),
                                           "HOME=" + home,
                                           "XDG_CONFIG_HOME=" + home + "/config",
                                           "XDG_DATA_HOME=" + home + "/data",
                                           "XDG_CACHE_HOME=" + home + "/cache",
                                           "XDG_DATA_DIRS=/usr/local/share:/usr/share",
                                           "QT_QPA_PLATFORM=wayland",
                                           "XDG_CURRENT_DESKTOP=KDE",
                                           "XDG_SESSION_TYPE=wayland",
                                           "KDE_FULL_SESSION=true"};
        log_path_ = kwin.runtime_dir() / "plasmashell.log";
        const int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        activities_ = spawn_process({kActivityManager}, env_, -1, log);
        // The shell gives up at once when the activity manager is not on the bus yet.
        if (!kwin.wait_for_bus_name("org.kde.ActivityManager")) {
            if (log >= 0) ::close(log);
            return;
        }
        shell_ = spawn_process({*shell}, env_, -1, log);
        if (log >= 0) ::close(log);
    }
    ~PlasmaShell() {
        for (pid_t pid : beside_) stop_process(pid);
        stop_process(shell_);
        stop_process(activities_);
    }
    PlasmaShell(const PlasmaShell&) = delete;
    PlasmaShell& operator=(const PlasmaShell&) = delete;

    bool started() const { return shell_ > 0; }
    // Starts another program of the Plasma session (krunner) with the shell's environment; it is
    // stopped with the shell.
    bool start_beside(const std::string& program) {
        auto path = find_program(program);
        if (!path) return false;
        const int log = ::open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        beside_.push_back(spawn_process({*path}, env_, -1, log));
        if (log >= 0) ::close(log);
        return beside_.back() > 0;
    }
    // Whether the shell still runs.
    bool running() const {
        int status = 0;
        return shell_ > 0 && ::waitpid(shell_, &status, WNOHANG) == 0;
    }

  private:
    std::vector<std::string> env_;
    std::filesystem::path log_path_;
    std::vector<pid_t> beside_;
    pid_t activities_ = -1;
    pid_t shell_ = -1;
};

}  // namespace orrely::testing
