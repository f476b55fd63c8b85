#include "shell/plugins/executable_path.hpp"

#include <system_error>

#include "common/errors.hpp"

namespace orrely::shell::plugins {

std::filesystem::path current_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw IoError("cannot find the running executable: " + ec.message());
    std::string text = path.string();
    constexpr std::string_view deleted = " (deleted)";
    if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return text;
}

}  // namespace orrely::shell::plugins
