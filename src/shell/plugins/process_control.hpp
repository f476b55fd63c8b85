#pragma once
#include <string>
#include <vector>

namespace orrely::shell::plugins {

// The running process's arguments, read from /proc/self/cmdline (argv[0] first).
std::vector<std::string> current_arguments();

// Replaces the running process with a fresh start of its executable file (the file now on disk, so
// an installed update is what runs) with the same arguments. Returns only on failure, throwing IoError.
void restart_process();

// Ends the process with `code` at once, after flushing standard output and error.
[[noreturn]] void exit_process(int code);

}  // namespace orrely::shell::plugins
