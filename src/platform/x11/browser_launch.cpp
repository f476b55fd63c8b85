#include "platform/x11/browser_launch.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/x11/accessible_walk.hpp"
#include "platform/x11/atspi_bus.hpp"

namespace orrely::platform::x11 {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written beside and renamed over: the menu never reads half an entry.
bool write_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const fs::path temporary = path.string() + ".orrely-new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        if (!out.flush()) return false;
    }
    fs::rename(temporary, path, ec);
    if (ec) fs::remove(temporary, ec);
    return !ec;
}

fs::path env_path(const char* name, const fs::path& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? fs::path(value) : fallback;
}

fs::path user_data_home() {
    const char* home = std::getenv("HOME");
    return env_path("XDG_DATA_HOME", fs::path(home && *home ? home : "/") / ".local/share");
}

std::vector<fs::path> system_data_dirs() {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string text = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::vector<fs::path> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) result.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

bool marked(const std::string& entry) {
    std::istringstream lines(entry);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(std::string(kAddedByOrrelyKey) + "=", 0) == 0) return true;
    return false;
}

}  // namespace

const std::vector<std::string>& chromium_family_entries() {
    static const std::vector<std::string> entries{
        "chromium.desktop",          "chromium-browser.desktop",     "google-chrome.desktop",
        "google-chrome-beta.desktop", "google-chrome-unstable.desktop", "brave-browser.desktop",
        "microsoft-edge.desktop",    "microsoft-edge-beta.desktop",  "vivaldi-stable.desktop",
        "opera.desktop",             "thorium-browser.desktop",
    };
    return entries;
}

std::optional<std::string> entry_with_accessibility(const std::string& entry) {
    std::istringstream lines(entry);
    std::string line;
    std::string out;
    bool changed = false;
    bool in_main_group = false;
    bool marked_group = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // The mark goes at the end of the main group, before the next group begins.
            if (in_main_group && !marked_group) {
                out += std::string(kAddedByOrrelyKey) + "=" + kChromiumAccessibilityFlag + "\n";
                marked_group = true;
            }
            in_main_group = line == "[Desktop Entry]";
        }
        if (line.rfind("Exec=", 0) == 0) {
            if (line.find(kChromiumAccessibilityFlag) != std::string::npos) return std::nullopt;
            // After the program, which may be quoted.
            std::size_t program_end;
            if (line.size() > 5 && line[5] == '"') {
                program_end = line.find('"', 6);
                program_end = program_end == std::string::npos ? line.size() : program_end + 1;
            } else {
                program_end = line.find(' ', 5);
                if (program_end == std::string::npos) program_end = line.size();
            }
            line.insert(program_end, std::string(" ") + kChromiumAccessibilityFlag);
            changed = true;
        }
        out += line + "\n";
    }
    if (!changed) return std::nullopt;
    if (in_main_group && !marked_group) out += std::string(kAddedByOrrelyKey) + "=" + kChromiumAccessibilityFlag + "\n";
    return out;
}

std::vector<fs::path> add_chromium_accessibility(const fs::path& data_home, const std::vector<fs::path>& data_dirs) {
    std::vector<fs::path> written;
    const fs::path target_dir = data_home / "applications";
    for (const auto& id : chromium_family_entries()) {
        const fs::path target = target_dir / id;
        std::error_code ec;
        if (fs::exists(target, ec)) {
            // The user's own entry stays as it is; ours is written afresh from the system's below.
            auto existing = read_file(target);
            if (!existing || !marked(*existing)) continue;
        }
        for (const auto& dir : data_dirs) {
            if (dir == data_home) continue;
            auto system_entry = read_file(dir / "applications" / id);
            if (!system_entry) continue;
            if (auto entry = entry_with_accessibility(*system_entry); entry && write_file(target, *entry))
                written.push_back(target);
            break;
        }
    }
    return written;
}

std::vector<fs::path> add_chromium_accessibility() {
    return add_chromium_accessibility(user_data_home(), system_data_dirs());
}

int remove_chromium_accessibility(const fs::path& data_home) {
    int removed = 0;
    for (const auto& id : chromium_family_entries()) {
        const fs::path path = data_home / "applications" / id;
        auto entry = read_file(path);
        if (!entry || !marked(*entry)) continue;
        std::error_code ec;
        if (fs::remove(path, ec)) ++removed;
    }
    return removed;
}

int remove_chromium_accessibility() {
    return remove_chromium_accessibility(user_data_home());
}

namespace {
std::string shown_name(const std::string& application) {
    if (application == "epiphany" || application == "Epiphany" || application == "org.gnome.Epiphany")
        return "GNOME Web";
    return application;
}
}  // namespace

bool is_chromium_family(const std::string& application) {
    // The names these browsers register under are the ones they put after " - " in their titles.
    for (auto suffix : browser_title_suffixes())
        if (suffix.starts_with("- ") && suffix.substr(2) == application) return true;
    return false;
}

std::string no_pages_summary(const std::string& application) {
    return shown_name(application) + " shows Orrely no page addresses";
}

std::string no_pages_body(const std::string& application) {
    const std::string lead =
        "Orrely cannot see which page it shows, so its time is recorded by window title alone. ";
    if (is_chromium_family(application))
        return lead +
               "Close it and start it again from the application menu: after \"Enable\", Orrely's copy "
               "of its menu entry starts it with " +
               kChromiumAccessibilityFlag + ", which lets Orrely read its addresses.";
    return lead +
           "If it was already running when the desktop's accessibility was switched on, close it and "
           "start it again.";
}

bool tell_browser_shows_no_pages(const std::string& application) {
    auto address = session_bus_address();
    if (!address) return false;
    GError* error = nullptr;
    ConnectionPtr bus(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (error) g_clear_error(&error);
    if (!bus) return false;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const std::string summary = no_pages_summary(application);
    const std::string body = no_pages_body(application);
    VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "Orrely", 0U, "net.zennary.Orrely", summary.c_str(), body.c_str(),
                      &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error));
    if (error) {
        std::fprintf(stderr, "orrely: %s; %s\n", summary.c_str(), body.c_str());
        g_clear_error(&error);
    }
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return reply != nullptr;
}

}  // namespace orrely::platform::x11
