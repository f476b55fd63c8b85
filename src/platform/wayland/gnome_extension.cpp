#include "platform/wayland/gnome_extension.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/json_limits.hpp"

namespace orrely::platform::wayland {

// Generated at build time from gnome-extension/*.js.
std::string_view gnome_extension_source(std::string_view name);

namespace {

constexpr int kFirstModuleShell = 45;
constexpr const char* kSchema = "org.gnome.shell";

std::string with_reporter(std::string_view wrapper) {
    std::string text(wrapper);
    const std::string marker = "@REPORTER@";
    text.replace(text.find(marker), marker.size(), gnome_extension_source("reporter.js"));
    return text;
}

// The Shell loads an extension only when its metadata names the Shell's major version.
std::vector<std::string> shell_versions(int shell_major) {
    std::vector<std::string> versions;
    if (shell_major < kFirstModuleShell) {
        for (int v = 43; v < kFirstModuleShell; ++v) versions.push_back(std::to_string(v));
        if (shell_major < 43) versions.insert(versions.begin(), std::to_string(shell_major));
    } else {
        for (int v = kFirstModuleShell; v <= std::max(shell_major, 49); ++v)
            versions.push_back(std::to_string(v));
    }
    return versions;
}

bool write_file(const std::filesystem::path& path, const std::string& text) {
    // Written aside and renamed over, so that the Shell never reads half a file.
    const auto temporary = path.string() + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool strv_has(gchar** list, const char* value) {
    return list && g_strv_contains(const_cast<const gchar* const*>(list), value);
}

}  // namespace

std::optional<int> shell_major_version(std::string_view shell_version) {
    int major = 0;
    const auto [end, error] =
        std::from_chars(shell_version.data(), shell_version.data() + shell_version.size(), major);
    if (error != std::errc() || end == shell_version.data() || major <= 0) return std::nullopt;
    return major;
}

GnomeExtensionFiles gnome_extension_files(int shell_major) {
    nlohmann::json metadata = {
        {"uuid", kGnomeExtensionUuid},
        {"name", "Orrely window report"},
        {"description",
         "Tells Orrely, the time tracker, which window has the focus: its title, application and process. "
         "Nothing is sent to any other program."},
        {"shell-version", shell_versions(shell_major)},
        {"version", kGnomeExtensionVersion},
    };
    const bool module = shell_major >= kFirstModuleShell;
    return {metadata.dump(2) + "\n",
            with_reporter(gnome_extension_source(module ? "module.js" : "legacy.js"))};
}

std::filesystem::path gnome_extension_dir(const std::filesystem::path& data_home) {
    return data_home / "gnome-shell" / "extensions" / kGnomeExtensionUuid;
}

ExtensionInstall install_gnome_extension(const std::filesystem::path& dir, int shell_major) {
    const auto files = gnome_extension_files(shell_major);
    bool current = false;
    {
        std::ifstream in(dir / "metadata.json");
        std::stringstream text;
        text << in.rdbuf();
        try {
            const auto installed = parse_json_limited(text.str());
            const auto& versions = installed.at("shell-version");
            const bool for_this_shell =
                std::find(versions.begin(), versions.end(), std::to_string(shell_major)) != versions.end();
            current = for_this_shell && installed.at("version").get<int>() >= kGnomeExtensionVersion &&
                      std::filesystem::is_regular_file(dir / "extension.js");
        } catch (const std::exception&) {
            current = false;  // missing or unreadable: ours replaces it
        }
    }
    if (current) return ExtensionInstall::Current;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ExtensionInstall::Failed;
    // The code first, so that new metadata never describes old code.
    if (!write_file(dir / "extension.js", files.extension) ||
        !write_file(dir / "metadata.json", files.metadata))
        return ExtensionInstall::Failed;
    return ExtensionInstall::Written;
}

namespace {

// Reads the Shell's settings and, with `enable`, adds the extension to enabled-extensions when the
// user did not switch it or all extensions off.
ExtensionSwitch switch_extension(GSettings* settings, bool enable) {
    GSettings* own = nullptr;
    if (!settings) {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
        if (!schema) return ExtensionSwitch::Unknown;
        g_settings_schema_unref(schema);
        settings = own = g_settings_new(kSchema);
    }
    ExtensionSwitch result = ExtensionSwitch::Enabled;
    gchar** enabled = g_settings_get_strv(settings, "enabled-extensions");
    gchar** disabled = g_settings_get_strv(settings, "disabled-extensions");
    if (g_settings_get_boolean(settings, "disable-user-extensions")) {
        result = ExtensionSwitch::ExtensionsRefused;
    } else if (strv_has(enabled, kGnomeExtensionUuid)) {
        result = ExtensionSwitch::Enabled;
    } else if (strv_has(disabled, kGnomeExtensionUuid)) {
        result = ExtensionSwitch::DisabledByUser;
    } else if (!enable) {
        result = ExtensionSwitch::NotEnabled;
    } else {
        GStrvBuilder* builder = g_strv_builder_new();
        g_strv_builder_addv(builder, const_cast<const char**>(enabled));
        g_strv_builder_add(builder, kGnomeExtensionUuid);
        gchar** updated = g_strv_builder_end(builder);
        g_strv_builder_unref(builder);
        result = g_settings_set_strv(settings, "enabled-extensions", updated) ? ExtensionSwitch::EnabledNow
                                                                              : ExtensionSwitch::Unknown;
        // The write goes through the settings service: the Shell reads it at the next login.
        g_settings_sync();
        g_strfreev(updated);
    }
    g_strfreev(enabled);
    g_strfreev(disabled);
    if (own) g_object_unref(own);
    return result;
}

}  // namespace

ExtensionSwitch enable_gnome_extension(GSettings* settings) {
    return switch_extension(settings, true);
}

ExtensionSwitch gnome_extension_switch(GSettings* settings) {
    return switch_extension(settings, false);
}

}  // namespace orrely::platform::wayland
