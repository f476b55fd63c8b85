#include "platform/x11/app_identity.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "common/utf8.hpp"

namespace orrely::platform::x11 {
namespace {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
using DesktopInfo = std::unique_ptr<GDesktopAppInfo, GObjectUnref>;

struct AppListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

std::string strip_desktop_suffix(std::string id) {
    constexpr std::string_view suffix = ".desktop";
    if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0)
        id.resize(id.size() - suffix.size());
    return id;
}

// A desktop id must be a plain file name: a window may write anything into its properties.
bool plausible_id(const std::string& id) {
    return !id.empty() && id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

bool looks_like_desktop_file(const std::string& path) {
    constexpr std::string_view suffix = ".desktop";
    return path.size() > suffix.size() && path.front() == '/' &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

DesktopInfo by_id(const std::string& id) {
    if (!plausible_id(id)) return nullptr;
    return DesktopInfo(g_desktop_app_info_new((strip_desktop_suffix(id) + ".desktop").c_str()));
}

AppIdentity identity_of(GDesktopAppInfo* info) {
    AppIdentity identity;
    if (const char* id = g_app_info_get_id(G_APP_INFO(info)))
        identity.bundle_identifier = strip_desktop_suffix(id);
    if (const char* name = g_app_info_get_name(G_APP_INFO(info))) identity.localized_name = name;
    return identity;
}

std::optional<std::string> canonical(const std::string& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved.string();
}

// Applies `matches` to every installed desktop entry; the first that matches.
template <typename Matches>
DesktopInfo find_installed(Matches&& matches) {
    std::unique_ptr<GList, AppListFree> all(g_app_info_get_all());
    for (GList* l = all.get(); l; l = l->next) {
        if (!G_IS_DESKTOP_APP_INFO(l->data)) continue;
        auto* info = G_DESKTOP_APP_INFO(l->data);
        if (matches(info)) return DesktopInfo(G_DESKTOP_APP_INFO(g_object_ref(info)));
    }
    return nullptr;
}

// What the window's WM_CLASS names: a StartupWMClass equal to its class or instance, else
// "<class>.desktop" (as written, then lower-cased).
DesktopInfo by_wm_class(const WindowFacts& facts) {
    for (const auto& wm : {facts.wm_class_class, facts.wm_class_instance}) {
        if (!wm || wm->empty()) continue;
        if (auto found = find_installed([&](GDesktopAppInfo* info) {
                const char* startup = g_desktop_app_info_get_startup_wm_class(info);
                return startup && *wm == startup;
            }))
            return found;
    }
    for (const auto& wm : {facts.wm_class_class, facts.wm_class_instance}) {
        if (!wm || wm->empty()) continue;
        if (auto found = by_id(*wm)) return found;
        std::string lower(*wm);
        for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        if (auto found = by_id(lower)) return found;
    }
    return nullptr;
}

// The entry whose Exec resolves to the process's executable.
DesktopInfo by_executable(const WindowFacts& facts) {
    if (!facts.executable) return nullptr;
    auto exe = canonical(*facts.executable);
    if (!exe) return nullptr;
    return find_installed([&](GDesktopAppInfo* info) {
        const char* program = g_app_info_get_executable(G_APP_INFO(info));
        if (!program || !*program) return false;
        std::unique_ptr<gchar, decltype(&g_free)> path(g_find_program_in_path(program), g_free);
        if (!path) return false;
        auto resolved = canonical(path.get());
        return resolved && *resolved == *exe;
    });
}

}  // namespace

AppIdentity resolve_app_identity(const WindowFacts& facts) {
    // The window speaks first, its process after: one process may show windows of several
    // applications (an office suite's Writer and Calc, a browser's web apps with their own class),
    // while the process's own facts (how it was launched, its executable) name only one of them.
    std::vector<std::string> declared;
    for (const auto& id : {facts.gtk_application_id, facts.kde_desktop_file, facts.flatpak_id})
        if (id && plausible_id(*id)) declared.push_back(strip_desktop_suffix(*id));

    DesktopInfo info;
    for (const auto& id : {facts.gtk_application_id, facts.kde_desktop_file})
        if (!info && id && plausible_id(*id)) info = by_id(*id);
    if (!info) info = by_wm_class(facts);
    if (!info && facts.flatpak_id && plausible_id(*facts.flatpak_id)) info = by_id(*facts.flatpak_id);
    // An id the window declares outranks how its process was launched and what it runs, even
    // without a desktop file: one interpreter (python3, gjs) runs many applications, each with its
    // own id, and the interpreter's desktop file names none of them.
    const bool window_declares = (facts.gtk_application_id && plausible_id(*facts.gtk_application_id)) ||
                                 (facts.kde_desktop_file && plausible_id(*facts.kde_desktop_file));
    // A path from another process's environment: only ever read as a desktop entry.
    if (!info && !window_declares && facts.launched_desktop_file &&
        looks_like_desktop_file(*facts.launched_desktop_file))
        info.reset(g_desktop_app_info_new_from_filename(facts.launched_desktop_file->c_str()));
    // A WM_CLASS names the program an interpreter (python3, java, wine) runs, where the executable
    // names only the interpreter: one program is then one application, as on Wayland, where its app
    // id speaks. Only a window without one is named by what its process runs.
    const bool has_class = facts.wm_class_class && !facts.wm_class_class->empty();
    if (!info && !window_declares && !has_class) info = by_executable(facts);

    AppIdentity identity;
    if (info) identity = identity_of(info.get());
    if (!identity.bundle_identifier) {
        if (!declared.empty())
            identity.bundle_identifier = declared.front();
        else if (facts.wm_class_class && !facts.wm_class_class->empty())
            identity.bundle_identifier = "wmclass:" + *facts.wm_class_class;
    }
    if (!identity.localized_name) {
        if (facts.wm_class_class && !facts.wm_class_class->empty())
            identity.localized_name = facts.wm_class_class;
        else if (facts.process_name && !facts.process_name->empty())
            identity.localized_name = facts.process_name;
    }
    // Window properties and desktop files may hold any bytes; the tracker gets text.
    if (identity.bundle_identifier) identity.bundle_identifier = utf8_lossy(*identity.bundle_identifier);
    if (identity.localized_name) identity.localized_name = utf8_lossy(*identity.localized_name);
    return identity;
}

void read_process_facts(int pid, WindowFacts& facts) {
    if (pid <= 0) return;
    const std::string dir = "/proc/" + std::to_string(pid);
    {
        std::ifstream in(dir + "/environ", std::ios::binary);
        std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::optional<std::string> launched, launched_pid;
        for (size_t start = 0; start < env.size();) {
            size_t end = env.find('\0', start);
            if (end == std::string::npos) end = env.size();
            std::string_view entry(env.data() + start, end - start);
            auto value_of = [&](std::string_view key) -> std::optional<std::string> {
                if (entry.size() > key.size() && entry.substr(0, key.size()) == key &&
                    entry[key.size()] == '=')
                    return std::string(entry.substr(key.size() + 1));
                return std::nullopt;
            };
            if (auto v = value_of("FLATPAK_ID")) facts.flatpak_id = v;
            if (auto v = value_of("GIO_LAUNCHED_DESKTOP_FILE")) launched = v;
            if (auto v = value_of("GIO_LAUNCHED_DESKTOP_FILE_PID")) launched_pid = v;
            start = end + 1;
        }
        // A child inherits the variable; only the launched process itself is described by it.
        if (launched && launched_pid == std::to_string(pid)) facts.launched_desktop_file = launched;
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(dir + "/exe", ec);
    if (!ec) facts.executable = exe.string();
    std::ifstream comm(dir + "/comm");
    std::string name;
    if (std::getline(comm, name) && !name.empty()) facts.process_name = name;
}

}  // namespace orrely::platform::x11
