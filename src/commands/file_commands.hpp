#pragma once
#include <optional>
#include <string>

#include "state/app_handle.hpp"

// The file commands: database export and import through SQLite's online backup, and the panic
// log export. Each answers the chosen path as text (invalid UTF-8 replaced), or nothing when the
// dialog was cancelled (or, for panics, when none is recorded). Dialogs come from FileDialogs.
namespace orrely::commands::utils {

std::optional<std::string> export_database(const AppHandle& app);

// Copies the chosen file into a scratch database beside the live one, checks it there (not an
// SQLite database, damaged, empty, a schema version outside 0 to the current one, tables or
// columns other than the migrations build, SQL triggers or views of its own, rows that refer to
// missing rows) and migrates it there; only then does one backup replace the live content, and
// the matchers are rebuilt from its keywords. Any failure leaves the live data untouched and
// answers an error that names what is wrong with the file.
std::optional<std::string> import_database(const AppHandle& app);

std::optional<std::string> export_panics(const AppHandle& app);

}  // namespace orrely::commands::utils
