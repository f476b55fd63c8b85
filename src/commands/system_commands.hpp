#pragma once
#include <optional>
#include <string>

#include "state/app_handle.hpp"

// The commands that ask the desktop rather than the database.
namespace orrely::commands::system_commands {

// true, false, or nullopt (answered as null) when asking for the permission is pointless.
std::optional<bool> check_accessibility_permission(const AppHandle& app);
void request_accessibility_permission(const AppHandle& app);

// Opens an http, https, mailto or tel address with the desktop's opener. Other texts are refused:
// the addresses shown in the activity lists come from recorded windows, and a file or application
// link there must not start programs.
void open_url(const AppHandle& app, const std::string& url);

// Stores the switch into the running process first, then into the ".settings" store's file.
void set_is_data_collection_enabled(const AppHandle& app, bool is_enabled);

}  // namespace orrely::commands::system_commands
