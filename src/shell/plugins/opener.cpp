#include "shell/plugins/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/errors.hpp"
#include "common/panic.hpp"

extern char** environ;

namespace orrely::shell::plugins {
namespace {

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

bool is_openable_address(const std::string& address) {
    if (address.empty() || address.size() > 8192) return false;
    for (unsigned char c : address) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    auto colon = address.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = lowercase(address.substr(0, colon));
    std::string rest = address.substr(colon + 1);
    if (scheme == "http" || scheme == "https") {
        // An authority with a host: "//host[...]".
        if (!rest.starts_with("//")) return false;
        auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
        auto at = authority.rfind('@');
        auto host = at == std::string::npos ? authority : authority.substr(at + 1);
        return !host.empty() && host[0] != ':';
    }
    if (scheme == "mailto" || scheme == "tel") return !rest.empty();
    return false;
}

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
