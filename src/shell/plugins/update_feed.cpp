#include "shell/plugins/update_feed.hpp"

#include <sys/utsname.h>

#include "shell/plugins/update_error.hpp"

namespace orrely::shell::plugins {
namespace {

std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        throw UpdaterError(std::string("the `") + key + "` field of the updater response is not a string");
    return it->get<std::string>();
}

std::string required_text(const nlohmann::json& object, const char* key) {
    auto value = optional_text(object, key);
    if (!value)
        throw UpdaterError(std::string("the `") + key + "` field was not set on the updater response");
    return *value;
}

}  // namespace

std::string update_target() {
    utsname info{};
    std::string arch = uname(&info) == 0 ? info.machine : "x86_64";
    if (arch == "amd64") arch = "x86_64";
    if (arch == "arm64") arch = "aarch64";
    if (arch.size() == 4 && arch[0] == 'i' && arch.substr(2) == "86") arch = "i686";
    return "linux-" + arch;
}

UpdateRelease parse_update_feed(const nlohmann::json& feed, std::string_view target) {
    if (!feed.is_object()) throw UpdaterError("the updater response is not a JSON object");
    UpdateRelease release;
    release.version_text = required_text(feed, "version");
    release.version = parse_release_version(release.version_text);
    release.notes = optional_text(feed, "notes");
    release.pub_date = optional_text(feed, "pub_date");

    const nlohmann::json* source = &feed;
    if (auto platforms = feed.find("platforms"); platforms != feed.end() && !platforms->is_null()) {
        if (!platforms->is_object())
            throw UpdaterError("the `platforms` field of the updater response is not an object");
        auto entry = platforms->find(std::string(target));
        if (entry == platforms->end() || !entry->is_object()) {
            throw UpdaterError("the platform `" + std::string(target) +
                               "` was not found on the response `platforms` object");
        }
        source = &*entry;
    }
    release.url = required_text(*source, "url");
    release.signature = required_text(*source, "signature");
    return release;
}

}  // namespace orrely::shell::plugins
