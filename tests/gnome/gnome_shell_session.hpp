#pragma once
// A headless GNOME Shell (Wayland only, one virtual monitor) with private session and system buses
// and its own home. GNOME Shell runs as an ordinary user: under root the Shell and both buses run
// as "nobody", in a runtime directory and home handed to that user (root still reaches the
// sockets and files). The buses let any user in, so that root's settings writes reach the
// settings service the session bus starts as "nobody", whose files the Shell reads.
#include <gio/gio.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/xvfb_session.hpp"

namespace orrely::testing {

class GnomeShellSession {
  public:
    static constexpr const char* kWaylandName = "orrely-gnome";

    static bool installed() {
        return find_program("gnome-shell") && find_program("dbus-daemon") && find_program("setsid") &&
               (::geteuid() != 0 || find_program("setpriv"));
    }

    static std::unique_ptr<GnomeShellSession> start() {
        if (!installed()) return nullptr;
        std::unique_ptr<GnomeShellSession> s(new GnomeShellSession());
        std::string pattern = (std::filesystem::temp_directory_path() / "orrely-gnome-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return nullptr;
        s->runtime_dir_ = pattern;
        std::filesystem::create_directories(s->home() / ".local" / "share");
        std::filesystem::create_directories(s->home() / ".config");
        for (const char* bus : {"bus", "sysbus"}) {
            std::ofstream(s->runtime_dir_ / (std::string(bus) + ".conf"))
                << "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" << (s->runtime_dir_ / bus).string()
                << "</listen>\n  <auth>EXTERNAL</auth>\n  <standard_session_servicedirs/>\n"
                   "  <policy context=\"default\">\n    <allow user=\"*\"/>\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
        }
        if (!s->hand_over()) return nullptr;
        for (const char* bus : {"bus", "sysbus"}) {
            const pid_t pid = s->spawn_as_user(
                {*find_program("dbus-daemon"), "--nofork", "--config-file=" + (s->runtime_dir_ / (std::string(bus) + ".conf")).string()});
            if (pid <= 0) return nullptr;
            s->buses_.push_back(pid);
        }
        if (!s->wait_for(s->runtime_dir_ / "bus") || !s->wait_for(s->runtime_dir_ / "sysbus")) return nullptr;
        if (!s->start_shell()) return nullptr;
        return s;
    }

    ~GnomeShellSession() {
        // The Shell may crash as it is stopped: that is of no interest here.
        stop_process(shell_);
        if (probe_) g_object_unref(probe_);
        for (pid_t bus : buses_) stop_process(bus);
        stop_helpers();
        std::error_code ec;
        std::filesystem::remove_all(runtime_dir_, ec);
    }

    const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
    std::filesystem::path home() const { return runtime_dir_ / "home"; }
    std::string bus_address() const { return "unix:path=" + (runtime_dir_ / "bus").string(); }

    // Files written into the home by this process become the Shell's user's.
    bool hand_over() {
        if (::geteuid() != 0) return true;
        std::error_code ec;
        if (::chown(runtime_dir_.c_str(), 65534, 65534) != 0) return false;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(runtime_dir_, ec))
            if (::lchown(entry.path().c_str(), 65534, 65534) != 0) return false;
        return !ec;
    }

    // A new login: the Shell is stopped and started again, and loads the extensions enabled then.
    bool restart() {
        stop_process(shell_);
        shell_ = -1;
        return hand_over() && start_shell();
    }

    // The state GNOME Shell reports for extension `uuid` (1: running), waiting up to `wait` for 1.
    double extension_state(const std::string& uuid, std::chrono::seconds wait) {
        double state = -1;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        do {
            GVariant* reply = g_dbus_connection_call_sync(
                probe_, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
                g_variant_new("(s)", uuid.c_str()), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                nullptr);
            if (reply) {
                GVariant* info = g_variant_get_child_value(reply, 0);
                if (!g_variant_lookup(info, "state", "d", &state)) state = -1;
                g_variant_unref(info);
                g_variant_unref(reply);
            }
            if (state == 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < deadline);
        return state;
    }

    // The end of what the Shell and the buses wrote, to tell why something did not happen.
    std::string log_tail(std::size_t bytes = 2000) const {
        std::ifstream in(runtime_dir_ / "desktop.log");
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        return all.size() > bytes ? all.substr(all.size() - bytes) : all;
    }

  private:
    GnomeShellSession() = default;

    // What the Shell and the buses started (the accessibility bus, the settings service) and left
    // behind: every process that runs in this session's runtime directory.
    void stop_helpers() {
        const std::string mark = "XDG_RUNTIME_DIR=" + runtime_dir_.string();
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) continue;
            std::ifstream in(entry.path() / "environ", std::ios::binary);
            std::string variable;
            while (std::getline(in, variable, '\0')) {
                if (variable != mark) continue;
                ::kill(std::stoi(name), SIGKILL);
                break;
            }
        }
    }

    pid_t spawn_as_user(std::vector<std::string> command) {
        std::vector<std::string> argv{"/usr/bin/env",
                                      "-i",
                                      "PATH=/usr/bin:/bin",
                                      "HOME=" + home().string(),
                                      "XDG_RUNTIME_DIR=" + runtime_dir_.string(),
                                      "XDG_CONFIG_HOME=" + (home() / ".config").string(),
                                      "XDG_DATA_HOME=" + (home() / ".local" / "share").string(),
                                      "XDG_CACHE_HOME=" + (home() / ".cache").string(),
                                      "XDG_SESSION_TYPE=wayland",
                                      "XDG_CURRENT_DESKTOP=GNOME",
                                      "DBUS_SESSION_BUS_ADDRESS=" + bus_address(),
                                      "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (runtime_dir_ / "sysbus").string()};
        // A session of its own: GNOME Shell signals its whole process group as it ends.
        argv.insert(argv.begin(), *find_program("setsid"));
        if (::geteuid() == 0) {
            // Changing the user clears the parent-death signal: setpriv sets it again.
            const std::vector<std::string> as_nobody{*find_program("setpriv"), "--reuid=65534", "--regid=65534",
                                                     "--clear-groups", "--pdeathsig", "KILL"};
            argv.insert(argv.begin() + 1, as_nobody.begin(), as_nobody.end());
        }
        for (const char* a : {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"}) argv.emplace_back(a);
        argv.insert(argv.end(), command.begin(), command.end());
        // Its output would drown the test's: it goes to a file beside the sockets.
        const int log = ::open((runtime_dir_ / "desktop.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const pid_t pid = spawn_process(argv, {}, -1, log);
        if (log >= 0) ::close(log);
        return pid;
    }

    bool wait_for(const std::filesystem::path& socket) {
        for (int i = 0; i < 1000; ++i) {
            if (std::filesystem::exists(socket)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // A Shell that does not come up within a minute (seen once in a while on a loaded machine: it
    // hangs at start) is stopped and started once more.
    bool start_shell() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (start_shell_once()) return true;
            stop_process(shell_);
            shell_ = -1;
            std::error_code ec;
            for (const char* left : {"", ".lock"})
                std::filesystem::remove(runtime_dir_ / (std::string(kWaylandName) + left), ec);
        }
        return false;
    }

    bool start_shell_once() {
        shell_ = spawn_as_user({*find_program("gnome-shell"), "--headless", "--wayland", "--no-x11",
                                "--virtual-monitor", "1280x800", "--wayland-display", kWaylandName});
        if (shell_ <= 0) return false;
        if (!probe_)
            probe_ = g_dbus_connection_new_for_address_sync(
                bus_address().c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
        if (!probe_) return false;
        // The Shell answers its version once it is up (a few seconds; more on a loaded machine).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            GVariant* reply = g_dbus_connection_call_sync(
                probe_, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                2000, nullptr, nullptr);
            if (reply) {
                g_variant_unref(reply);
                return std::filesystem::exists(runtime_dir_ / kWaylandName);
            }
            int status = 0;
            if (::waitpid(shell_, &status, WNOHANG) == shell_) {
                shell_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    std::filesystem::path runtime_dir_;
    std::vector<pid_t> buses_;
    pid_t shell_ = -1;
    GDBusConnection* probe_ = nullptr;
};

}  // namespace orrely::testing
