#pragma once
#include <filesystem>

namespace orrely::shell::plugins {

// The absolute path of the running executable. After an update has replaced the file, the kernel
// reports the old inode as "<path> (deleted)"; the path itself is what a restart must run.
std::filesystem::path current_executable_path();

// The path in a /proc/<pid>/exe link text, without the kernel's " (deleted)" mark.
std::filesystem::path executable_path_from_link(std::string link_text);

}  // namespace orrely::shell::plugins
