#pragma once
#include <filesystem>
#include <string>

namespace orrely::shell::plugins {

// Start at login through an XDG autostart entry: the desktop session starts every application whose
// entry lies in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) at login.
class Autostart {
  public:
    // `app_name` names the entry in the session's settings; `executable` is what the entry runs,
    // with no arguments.
    Autostart(std::string bundle_identifier, std::string app_name, std::filesystem::path executable);

    // Writes the entry (atomically, creating the directory). Throws IoError, also for an executable
    // path that is not valid UTF-8 (an entry cannot hold it).
    void enable() const;
    // Removes the entry; no entry is no error. Throws IoError.
    void disable() const;
    // True when the entry exists and is not hidden (a session's settings dialog hides entries the user
    // switched off with Hidden=true).
    bool is_enabled() const;

    // $XDG_CONFIG_HOME/autostart/<bundle id>.desktop, else $HOME/.config/autostart/... Throws IoError
    // when neither gives an absolute directory.
    std::filesystem::path entry_path() const;

  private:
    std::string bundle_identifier_;
    std::string app_name_;
    std::filesystem::path executable_;
};

// The text of the entry for `app_name` running `executable`.
std::string autostart_entry(const std::string& app_name, const std::filesystem::path& executable);

// Quotes one argument for a desktop entry's Exec key (reserved characters inside double quotes,
// escaped for the key's string form as well; "%" doubled).
std::string quote_exec_argument(const std::string& argument);

}  // namespace orrely::shell::plugins
