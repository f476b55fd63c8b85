#include "shell/plugins/process_control.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/errors.hpp"
#include "shell/plugins/executable_path.hpp"

extern char** environ;

namespace orrely::shell::plugins {

std::vector<std::string> current_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        auto end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

void restart_process() {
    auto executable = current_executable_path();
    auto args = current_arguments();
    if (args.empty()) args.push_back(executable.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execve(executable.c_str(), argv.data(), environ);
    throw IoError("failed to restart " + executable.string() + ": " + std::strerror(errno));
}

void exit_process(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace orrely::shell::plugins
