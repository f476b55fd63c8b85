#pragma once
#include <optional>
#include <string>

namespace orrely::shell::plugins {

// Operating-system facts for the page, in the forms the page's OS module expects.
std::string os_platform();       // "linux"
std::string os_family();         // "unix"
std::string os_type();           // "linux"
std::string os_arch();           // "x86_64", "aarch64", ...
std::string os_version();        // the distribution's VERSION_ID, else the kernel release
std::string os_exe_extension();  // "" (executables carry no extension here)
// The user's language as a BCP 47 tag ("en-US") from LC_ALL, LC_MESSAGES or LANG; nullopt for the
// C/POSIX locale or none.
std::optional<std::string> os_locale();

// "en_US.UTF-8@euro" -> "en-US"; nullopt for "", "C", "POSIX" and C.UTF-8.
std::optional<std::string> locale_to_bcp47(const std::string& posix_locale);

// VERSION_ID from os-release text (quotes removed); nullopt without one.
std::optional<std::string> os_release_version(const std::string& os_release_text);

}  // namespace orrely::shell::plugins
