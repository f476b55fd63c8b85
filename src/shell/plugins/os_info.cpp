#include "shell/plugins/os_info.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace orrely::shell::plugins {

std::string os_platform() {
    return "linux";
}
std::string os_family() {
    return "unix";
}
std::string os_type() {
    return "linux";
}
std::string os_exe_extension() {
    return "";
}

std::string os_arch() {
    utsname info{};
    if (uname(&info) != 0) return "unknown";
    std::string arch = info.machine;
    if (arch == "amd64") return "x86_64";
    if (arch == "arm64") return "aarch64";
    return arch;
}

std::optional<std::string> os_release_version(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("VERSION_ID=")) continue;
        std::string value = line.substr(11);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

std::string os_version() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (auto version = os_release_version(text)) return *version;
    }
    utsname info{};
    return uname(&info) == 0 ? info.release : "unknown";
}

std::optional<std::string> locale_to_bcp47(const std::string& posix_locale) {
    std::string tag = posix_locale.substr(0, posix_locale.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
    for (char& c : tag) {
        if (c == '_') c = '-';
    }
    return tag;
}

std::optional<std::string> os_locale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return locale_to_bcp47(value);
    }
    return std::nullopt;
}

}  // namespace orrely::shell::plugins
