#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orrely::platform::x11 {

// Chromium and the browsers built on it show their pages over AT-SPI only when started with this
// option; the desktop's accessibility switch, which Firefox follows, does not reach them.
inline constexpr const char* kChromiumAccessibilityFlag = "--force-renderer-accessibility";

// The key that marks a desktop entry as written by Orrely, so that only those are removed again.
inline constexpr const char* kAddedByOrrelyKey = "X-Orrely-Added";

// The desktop-file ids of the Chromium-family browsers whose menu entries get the option.
const std::vector<std::string>& chromium_family_entries();

// The text of desktop entry `entry` with the option after the program of every Exec line (the
// browser's main entry and its actions, e.g. "New Incognito Window") and the mark in its main
// group. Nullopt when it has no Exec line or carries the option already.
std::optional<std::string> entry_with_accessibility(const std::string& entry);

// For each installed Chromium-family browser (its entry found in `data_dirs`, the first one wins
// as in the menu), writes a user-level copy with the option into `data_home`/applications, which
// the menu prefers to the system's. A user-level entry of the user's own is left alone. Gives the
// entries written.
std::vector<std::filesystem::path> add_chromium_accessibility(const std::filesystem::path& data_home,
                                                              const std::vector<std::filesystem::path>& data_dirs);
// The same for this user ($XDG_DATA_HOME, else ~/.local/share; $XDG_DATA_DIRS, else
// /usr/local/share:/usr/share).
std::vector<std::filesystem::path> add_chromium_accessibility();

// Removes the entries written by add_chromium_accessibility (those with the mark) from
// `data_home`/applications: the menu then starts the browsers as before. Gives how many.
int remove_chromium_accessibility(const std::filesystem::path& data_home);
int remove_chromium_accessibility();

// Tells the user once, as a desktop notification, that `application` (its name on the
// accessibility bus) keeps its pages to itself and how to get its addresses recorded. False when
// no notification service answered.
bool tell_browser_shows_no_pages(const std::string& application);

// Whether `application` (a name on the accessibility bus: "Chromium", "Google Chrome", ...) is of
// the Chromium family, which shows its pages only when started with kChromiumAccessibilityFlag.
bool is_chromium_family(const std::string& application);

// The notification's texts: the browser named as its users know it ("GNOME Web" for "epiphany"),
// and the remedy that works for it: Chromium's family needs the menu entry "Enable" wrote; the
// others follow the desktop's switch and need only a restart if they were running before it.
std::string no_pages_summary(const std::string& application);
std::string no_pages_body(const std::string& application);

}  // namespace orrely::platform::x11
