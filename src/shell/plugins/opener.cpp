#include "shell/plugins/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "common/errors.hpp"
#include "common/panic.hpp"

extern char** environ;

namespace orrely::shell::plugins {

int spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) throw IoError("no program to start");
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc == ENOENT && argv[0] == "xdg-open")
        throw IoError("Cannot open links: xdg-open is not installed; it comes with the xdg-utils package");
    if (rc != 0) throw IoError("failed to start " + argv[0] + ": " + std::strerror(rc));
    spawn_thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    return pid;
}

Opener::Opener(Launcher launcher) : launcher_(std::move(launcher)) {
    if (!launcher_) launcher_ = [](const std::vector<std::string>& argv) { spawn_detached(argv); };
}

void Opener::open(const std::string& address) const {
    if (!is_openable_address(address)) {
        throw Error("Not allowed to open " + address +
                    ": only http, https, mailto and tel addresses are opened");
    }
    launcher_({"xdg-open", address});
}

}  // namespace orrely::shell::plugins
