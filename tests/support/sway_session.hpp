#pragma once
// A headless Sway for Wayland capture tests: its own runtime directory and configuration, no input
// devices, no XWayland. Sway refuses to run as root, so under root it runs as "nobody" (the
// runtime directory is handed to that user; root still reaches its sockets).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/xvfb_session.hpp"

namespace orrely::testing {

class SwaySession {
  public:
    static bool installed() { return find_program("sway") && find_program("swaymsg"); }
    static std::unique_ptr<SwaySession> start() {
        auto sway = find_program("sway");
        auto swaymsg = find_program("swaymsg");
        if (!sway || !swaymsg) return nullptr;
        std::unique_ptr<SwaySession> s(new SwaySession());
        std::string pattern = (std::filesystem::temp_directory_path() / "orrely-sway-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return nullptr;
        s->runtime_dir_ = pattern;
        s->swaymsg_ = *swaymsg;
        std::ofstream(s->runtime_dir_ / "config") << "xwayland disable\n";
        std::vector<std::string> argv{"/usr/bin/env",
                                      "-u", "WAYLAND_DISPLAY", "-u", "SWAYSOCK", "-u", "DISPLAY",
                                      "XDG_RUNTIME_DIR=" + s->runtime_dir_.string(),
                                      "HOME=" + s->runtime_dir_.string(),
                                      "WLR_BACKENDS=headless",
                                      "WLR_LIBINPUT_NO_DEVICES=1",
                                      "WLR_RENDERER=pixman",
                                      "XDG_CURRENT_DESKTOP=sway"};
        if (::geteuid() == 0) {
            auto setpriv = find_program("setpriv");
            if (!setpriv) return nullptr;
            if (::chown(s->runtime_dir_.c_str(), 65534, 65534) != 0) return nullptr;
            // Changing the user clears the parent-death signal: setpriv sets it again.
            for (const char* a : {"--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig", "KILL"})
                argv.emplace_back(a);
            argv.insert(argv.end() - 5, *setpriv);
        }
        argv.push_back(*sway);
        argv.push_back("-c");
        argv.push_back((s->runtime_dir_ / "config").string());
        s->sway_ = spawn_process(argv);
        if (s->sway_ <= 0 || !s->wait_for_sockets()) return nullptr;
        return s;
    }

    ~SwaySession() {
        stop_process(sway_);
        std::error_code ec;
        std::filesystem::remove_all(runtime_dir_, ec);
    }

    const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
    // The compositor's socket, as an absolute path, and its name in the runtime directory.
    std::string wayland_socket() const { return (runtime_dir_ / wayland_name_).string(); }
    const std::string& wayland_name() const { return wayland_name_; }

    // Runs a Sway command ("[title=...] focus"); true when Sway took it.
    bool command(const std::string& text) const {
        pid_t pid = spawn_process({swaymsg_, "-q", "-s", ipc_socket_, text});
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Presses and releases a key through a virtual keyboard (wtype): input the compositor counts
    // like a real keyboard's. False when wtype is missing or failed.
    bool press_key(const std::string& key) const {
        auto wtype = find_program("wtype");
        if (!wtype) return false;
        pid_t pid = spawn_process({"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime_dir_.string(),
                                   "WAYLAND_DISPLAY=" + wayland_name_, *wtype, "-k", key});
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    SwaySession() = default;

    bool wait_for_sockets() {
        for (int i = 0; i < 1000; ++i) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(runtime_dir_, ec)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) wayland_name_ = name;
                if (name.rfind("sway-ipc.", 0) == 0) ipc_socket_ = entry.path().string();
            }
            if (!wayland_name_.empty() && !ipc_socket_.empty()) return true;
            int status = 0;
            if (::waitpid(sway_, &status, WNOHANG) == sway_) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::filesystem::path runtime_dir_;
    std::string swaymsg_;
    std::string wayland_name_;
    std::string ipc_socket_;
    pid_t sway_ = -1;
};

// A process showing native Wayland windows (GTK) with one app id; its windows vanish with it.
class WaylandClient {
  public:
    WaylandClient(const SwaySession& sway, const std::string& app_id, const std::vector<std::string>& titles)
        : WaylandClient(sway.runtime_dir(), sway.wayland_name(), app_id, titles) {}
    // On the compositor with socket `wayland_name` in `runtime_dir`.
    WaylandClient(const std::filesystem::path& runtime_dir, const std::string& wayland_name,
                  const std::string& app_id, const std::vector<std::string>& titles)
        : WaylandClient(runtime_dir,
                        {"-u", "DISPLAY", "WAYLAND_DISPLAY=" + wayland_name, "GDK_BACKEND=wayland"},
                        std::string(ORRELY_SOURCE_DIR) + "/tests/wayland/wayland_client.py", app_id, titles) {}
    // The same client as an X11 program on X display `display` (XWayland), run as `program` (a copy
    // of wayland_client.py): GTK names its WM_CLASS instance `app_id`, its class after the program.
    static std::unique_ptr<WaylandClient> x11(const std::filesystem::path& runtime_dir, const std::string& display,
                                              const std::string& program, const std::string& app_id,
                                              const std::vector<std::string>& titles) {
        return std::unique_ptr<WaylandClient>(new WaylandClient(
            runtime_dir, {"-u", "WAYLAND_DISPLAY", "DISPLAY=" + display, "GDK_BACKEND=x11"}, program, app_id, titles));
    }

  private:
    WaylandClient(const std::filesystem::path& runtime_dir, const std::vector<std::string>& display_env,
                  const std::string& program, const std::string& app_id, const std::vector<std::string>& titles) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv{"/usr/bin/env"};
        argv.insert(argv.end(), display_env.begin(), display_env.end());
        for (const std::string& a : {"XDG_RUNTIME_DIR=" + runtime_dir.string(), std::string("NO_AT_BRIDGE=1"),
                                     std::string("/usr/bin/python3"), program, app_id})
            argv.push_back(a);
        argv.insert(argv.end(), titles.begin(), titles.end());
        pid_ = spawn_process(argv, {}, to_child[0], from_child[1]);
        ::close(to_child[0]);
        ::close(from_child[1]);
        stdin_ = to_child[1];
        FILE* out = ::fdopen(from_child[0], "r");
        char line[64];
        while (out && std::fgets(line, sizeof line, out))
            if (std::strncmp(line, "ready", 5) == 0) {
                ready_ = true;
                break;
            }
        if (out) std::fclose(out);
    }

  public:
    ~WaylandClient() {
        if (stdin_ >= 0) ::close(stdin_);
        stop_process(pid_);
    }
    WaylandClient(const WaylandClient&) = delete;
    WaylandClient& operator=(const WaylandClient&) = delete;

    bool ready() const { return ready_; }
    void set_title(int index, const std::string& title) {
        const std::string line = std::to_string(index) + '\t' + title + '\n';
        if (::write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ready_ = false;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool ready_ = false;
};

}  // namespace orrely::testing
