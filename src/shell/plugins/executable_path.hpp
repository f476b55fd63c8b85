#pragma once
#include <filesystem>

namespace orrely::shell::plugins {

// The absolute path of the running executable. After an update has replaced the file, the kernel
// reports the old inode as "<path> (deleted)"; the path itself is what a restart must run.
std::filesystem::path current_executable_path();

}  // namespace orrely::shell::plugins
