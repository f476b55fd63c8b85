#pragma once
// A private X server with a window manager for tests and measurements: Xvfb on a display it picks
// itself and openbox on it, both killed (by their own process ids) when the session ends.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace orrely::testing {

// One line from `fd` without its line feed, or "" when nothing complete arrives in time.
inline std::string read_line(int fd, std::chrono::seconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1) return "";
        if (c == '\n') return line;
        line += c;
    }
    return "";
}

inline std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

// Starts `argv` with `extra_env` added to this process's environment, its standard input and
// output optionally from/to the given descriptors; -1 on failure. The child is killed when the
// thread that started it ends, so a test that dies leaves no server behind.
inline pid_t spawn_process(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env = {}, int stdin_fd = -1,
                           int stdout_fd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A variable given in `extra_env` replaces the inherited one (the first of two would win).
    auto name_of = [](std::string_view e) { return e.substr(0, e.find('=') + 1); };
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const auto& x : extra_env) replaced = replaced || name_of(x) == name_of(*e);
        if (!replaced) env_strings.emplace_back(*e);
    }
    for (const auto& e : extra_env) env_strings.push_back(e);
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Child: only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
    if (stdout_fd >= 0) ::dup2(stdout_fd, 1);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
}

inline void stop_process(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

class XvfbSession {
  public:
    // Null when Xvfb or openbox is not installed, or the server does not come up.
    static std::unique_ptr<XvfbSession> start() {
        auto xvfb = find_program("Xvfb");
        auto openbox = find_program("openbox");
        if (!xvfb || !openbox) return nullptr;
        std::unique_ptr<XvfbSession> s(new XvfbSession());
        // Xvfb picks a free display itself and writes its number to the pipe once it accepts
        // clients; choosing a number here would race with the other test processes doing the same.
        int fds[2];
        if (::pipe(fds) != 0) return nullptr;
        s->xvfb_ = spawn_process({*xvfb, "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                                 -1, fds[1]);
        ::close(fds[1]);
        std::string number = read_line(fds[0], std::chrono::seconds(30));
        ::close(fds[0]);
        if (number.empty()) {
            stop_process(s->xvfb_);
            return nullptr;
        }
        s->display_ = ":" + number;
        if (s->xvfb_ <= 0) return nullptr;
        s->openbox_ = spawn_process({*openbox, "--sm-disable"}, {"DISPLAY=" + s->display_});
        if (s->openbox_ <= 0 || !s->wait_for_window_manager()) return nullptr;
        return s;
    }

    ~XvfbSession() {
        stop_process(openbox_);
        stop_process(xvfb_);
    }

    const std::string& display() const { return display_; }

  private:
    XvfbSession() = default;

    bool wait_for_window_manager() {
        Display* d = XOpenDisplay(display_.c_str());
        if (!d) return false;
        Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        bool up = false;
        for (int i = 0; i < 500 && !up; ++i) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                   &count, &after, &data) == Success &&
                count == 1)
                up = true;
            if (data) XFree(data);
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XCloseDisplay(d);
        return up;
    }

    std::string display_;
    pid_t xvfb_ = -1;
    pid_t openbox_ = -1;
};

}  // namespace orrely::testing
