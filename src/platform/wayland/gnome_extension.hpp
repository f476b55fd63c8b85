#pragma once
#include <gio/gio.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orrely::platform::wayland {

// The GNOME Shell extension Orrely ships: it reports the focused window (title, WM class, GTK
// application id, sandboxed application id, process id; the desktop, a panel or the overview shown
// counts as none) and that window's title changes to Orrely's object on the session bus. Its sources
// are embedded in the executable.
inline constexpr const char* kGnomeExtensionUuid = "orrely-window-report@zennary.net";
// Raised with every change of the extension's sources, so that an installed older copy is replaced.
inline constexpr int kGnomeExtensionVersion = 3;

struct GnomeExtensionFiles {
    std::string metadata;   // metadata.json
    std::string extension;  // extension.js
};

// The files for GNOME Shell of major version `shell_major`: the legacy `imports` form up to 44, an ES
// module from 45 on.
GnomeExtensionFiles gnome_extension_files(int shell_major);

// The major version in a ShellVersion text ("43.9" -> 43); nullopt when it has none.
std::optional<int> shell_major_version(std::string_view shell_version);

// The extension's directory under the user's data directory ($XDG_DATA_HOME).
std::filesystem::path gnome_extension_dir(const std::filesystem::path& data_home);

enum class ExtensionInstall {
    Current,  // an installed copy as new as ours, for this Shell, is left alone
    Written,  // missing, older, for another Shell generation or unreadable: ours was written
    Failed,   // it could not be written
};

// Writes the extension for GNOME Shell `shell_major` into `dir` when needed (see ExtensionInstall).
ExtensionInstall install_gnome_extension(const std::filesystem::path& dir, int shell_major);

enum class ExtensionSwitch {
    Enabled,            // listed in enabled-extensions already
    EnabledNow,         // added to enabled-extensions now
    DisabledByUser,     // listed in disabled-extensions: the user switched it off, and it stays off
    NotEnabled,         // installed before, but no longer listed in enabled-extensions: the user took it out
    ExtensionsRefused,  // disable-user-extensions is true: the user wants no extensions at all
    Unknown,            // the Shell's settings cannot be read or written
};

// Enables the extension through the Shell's settings `settings` (schema org.gnome.shell), unless the
// user switched it or all extensions off. Null `settings`: the user's own, where the schema is
// installed. Only for an extension written just now (installed or updated): the user's later
// choice is read with gnome_extension_switch and left as it is.
ExtensionSwitch enable_gnome_extension(GSettings* settings = nullptr);

// Whether the Shell's settings have the extension enabled, without changing them: Enabled,
// DisabledByUser, NotEnabled, ExtensionsRefused or Unknown.
ExtensionSwitch gnome_extension_switch(GSettings* settings = nullptr);

// How the user turns the extension on again, for messages and the README.
inline constexpr const char* kGnomeExtensionHowToEnable =
    "switch it on in GNOME's Extensions app, or run: gnome-extensions enable "
    "orrely-window-report@zennary.net";

}  // namespace orrely::platform::wayland
