#include "shell/plugins/executable_path.hpp"

#include <system_error>

#include "common/errors.hpp"

namespace orrely::shell::plugins {

std::filesystem::path current_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw IoError("cannot find the running executable: " + ec.message());
    return executable_path_from_link(path.string());
}

std::filesystem::path executable_path_from_link(std::string link_text) {
    constexpr std::string_view deleted = " (deleted)";
    if (link_text.ends_with(deleted)) link_text.resize(link_text.size() - deleted.size());
    return link_text;
}

}  // namespace orrely::shell::plugins
