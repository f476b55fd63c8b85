#pragma once
#include <optional>
#include <string>

#include "state/app_handle.hpp"

// The file commands: database export and import through SQLite's online backup, and the panic
// log export. Each answers the chosen path as text (invalid UTF-8 replaced), or nothing when the
// dialog was cancelled (or, for panics, when none is recorded). Dialogs come from FileDialogs.
namespace orrely::commands::utils {

std::optional<std::string> export_database(const AppHandle& app);

// Before copying, refuses a file that is not an SQLite database, holds no schema at all, or was
// written by a newer schema than this build knows; the live data is then untouched. After the
// copy, brings the database to the current schema and rebuilds the matchers from its keywords.
std::optional<std::string> import_database(const AppHandle& app);

std::optional<std::string> export_panics(const AppHandle& app);

}  // namespace orrely::commands::utils
