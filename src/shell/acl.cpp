#include "shell/acl.hpp"

#include <algorithm>
#include <array>

namespace orrely::shell::acl {
namespace {
// Each grant names the one window, for pages of our own origin only.
constexpr GrantRecord kMainLocal[] = {{true, "main"}};
// Start at login, the platform query and the relaunch are granted twice over by the plugins'
// default permission sets; the second record admits nothing the first does not.
constexpr GrantRecord kMainLocalTwice[] = {{true, "main"}, {true, "main"}};

constexpr std::array<Grant, 119> kGrants{{
    {"plugin:app|name", kMainLocal},
    {"plugin:app|shell_version", kMainLocal},
    {"plugin:app|version", kMainLocal},
    {"plugin:autostart|disable", kMainLocalTwice},
    {"plugin:autostart|enable", kMainLocalTwice},
    {"plugin:autostart|is_enabled", kMainLocalTwice},
    {"plugin:dialog|ask", kMainLocal},
    {"plugin:dialog|confirm", kMainLocal},
    {"plugin:dialog|message", kMainLocal},
    {"plugin:dialog|open", kMainLocal},
    {"plugin:dialog|save", kMainLocal},
    {"plugin:event|emit", kMainLocal},
    {"plugin:event|emit_to", kMainLocal},
    {"plugin:event|listen", kMainLocal},
    {"plugin:event|unlisten", kMainLocal},
    {"plugin:menu|append", kMainLocal},
    {"plugin:menu|create_default", kMainLocal},
    {"plugin:menu|get", kMainLocal},
    {"plugin:menu|insert", kMainLocal},
    {"plugin:menu|is_checked", kMainLocal},
    {"plugin:menu|is_enabled", kMainLocal},
    {"plugin:menu|items", kMainLocal},
    {"plugin:menu|new", kMainLocal},
    {"plugin:menu|popup", kMainLocal},
    {"plugin:menu|prepend", kMainLocal},
    {"plugin:menu|remove", kMainLocal},
    {"plugin:menu|remove_at", kMainLocal},
    {"plugin:menu|set_accelerator", kMainLocal},
    {"plugin:menu|set_as_app_menu", kMainLocal},
    {"plugin:menu|set_as_help_menu_for_nsapp", kMainLocal},
    {"plugin:menu|set_as_window_menu", kMainLocal},
    {"plugin:menu|set_as_windows_menu_for_nsapp", kMainLocal},
    {"plugin:menu|set_checked", kMainLocal},
    {"plugin:menu|set_enabled", kMainLocal},
    {"plugin:menu|set_icon", kMainLocal},
    {"plugin:menu|set_text", kMainLocal},
    {"plugin:menu|text", kMainLocal},
    {"plugin:notification|batch", kMainLocal},
    {"plugin:notification|cancel", kMainLocal},
    {"plugin:notification|check_permissions", kMainLocal},
    {"plugin:notification|create_channel", kMainLocal},
    {"plugin:notification|delete_channel", kMainLocal},
    {"plugin:notification|get_active", kMainLocal},
    {"plugin:notification|get_pending", kMainLocal},
    {"plugin:notification|is_permission_granted", kMainLocal},
    {"plugin:notification|list_channels", kMainLocal},
    {"plugin:notification|notify", kMainLocal},
    {"plugin:notification|permission_state", kMainLocal},
    {"plugin:notification|register_action_types", kMainLocal},
    {"plugin:notification|register_listener", kMainLocal},
    {"plugin:notification|remove_active", kMainLocal},
    {"plugin:notification|request_permission", kMainLocal},
    {"plugin:notification|show", kMainLocal},
    {"plugin:os|arch", kMainLocal},
    {"plugin:os|exe_extension", kMainLocal},
    {"plugin:os|family", kMainLocal},
    {"plugin:os|locale", kMainLocal},
    {"plugin:os|os_type", kMainLocal},
    {"plugin:os|platform", kMainLocalTwice},
    {"plugin:os|version", kMainLocal},
    {"plugin:path|basename", kMainLocal},
    {"plugin:path|dirname", kMainLocal},
    {"plugin:path|extname", kMainLocal},
    {"plugin:path|is_absolute", kMainLocal},
    {"plugin:path|join", kMainLocal},
    {"plugin:path|normalize", kMainLocal},
    {"plugin:path|resolve", kMainLocal},
    {"plugin:path|resolve_directory", kMainLocal},
    {"plugin:process|exit", kMainLocal},
    {"plugin:process|restart", kMainLocalTwice},
    {"plugin:resources|close", kMainLocal},
    {"plugin:shell|open", kMainLocal},
    {"plugin:store|delete", kMainLocal},
    {"plugin:store|get", kMainLocal},
    {"plugin:store|load", kMainLocal},
    {"plugin:store|save", kMainLocal},
    {"plugin:store|set", kMainLocal},
    {"plugin:tray|get_by_id", kMainLocal},
    {"plugin:tray|new", kMainLocal},
    {"plugin:tray|remove_by_id", kMainLocal},
    {"plugin:tray|set_icon", kMainLocal},
    {"plugin:tray|set_icon_as_template", kMainLocal},
    {"plugin:tray|set_menu", kMainLocal},
    {"plugin:tray|set_show_menu_on_left_click", kMainLocal},
    {"plugin:tray|set_temp_dir_path", kMainLocal},
    {"plugin:tray|set_title", kMainLocal},
    {"plugin:tray|set_tooltip", kMainLocal},
    {"plugin:tray|set_visible", kMainLocal},
    {"plugin:updater|check", kMainLocal},
    {"plugin:updater|download", kMainLocal},
    {"plugin:updater|download_and_install", kMainLocal},
    {"plugin:updater|install", kMainLocal},
    {"plugin:window|available_monitors", kMainLocal},
    {"plugin:window|current_monitor", kMainLocal},
    {"plugin:window|cursor_position", kMainLocal},
    {"plugin:window|get_all_windows", kMainLocal},
    {"plugin:window|hide", kMainLocal},
    {"plugin:window|inner_position", kMainLocal},
    {"plugin:window|inner_size", kMainLocal},
    {"plugin:window|internal_toggle_maximize", kMainLocal},
    {"plugin:window|is_closable", kMainLocal},
    {"plugin:window|is_decorated", kMainLocal},
    {"plugin:window|is_focused", kMainLocal},
    {"plugin:window|is_fullscreen", kMainLocal},
    {"plugin:window|is_maximizable", kMainLocal},
    {"plugin:window|is_maximized", kMainLocal},
    {"plugin:window|is_minimizable", kMainLocal},
    {"plugin:window|is_minimized", kMainLocal},
    {"plugin:window|is_resizable", kMainLocal},
    {"plugin:window|is_visible", kMainLocal},
    {"plugin:window|minimize", kMainLocal},
    {"plugin:window|monitor_from_point", kMainLocal},
    {"plugin:window|outer_position", kMainLocal},
    {"plugin:window|outer_size", kMainLocal},
    {"plugin:window|primary_monitor", kMainLocal},
    {"plugin:window|scale_factor", kMainLocal},
    {"plugin:window|start_dragging", kMainLocal},
    {"plugin:window|theme", kMainLocal},
    {"plugin:window|title", kMainLocal},
}};

constexpr bool sorted_and_unique() {
    for (std::size_t i = 1; i < kGrants.size(); ++i) {
        if (!(kGrants[i - 1].key < kGrants[i].key)) return false;
    }
    return true;
}
static_assert(sorted_and_unique(), "the grant table must stay sorted for binary search");

}  // namespace

std::span<const Grant> grant_table() {
    return kGrants;
}

const Grant* find_grant(std::string_view key) {
    auto it = std::lower_bound(kGrants.begin(), kGrants.end(), key,
                               [](const Grant& g, std::string_view k) { return g.key < k; });
    if (it == kGrants.end() || it->key != key) return nullptr;
    return &*it;
}

std::string refusal_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

std::optional<std::string> check(std::string_view key, const Caller& caller) {
    const Grant* grant = find_grant(key);
    if (grant) {
        for (const GrantRecord& record : grant->records) {
            // A remote record would also need its URL pattern; this application grants none.
            if (record.local && caller.local_origin &&
                glob_match(record.window_pattern, caller.window_label)) {
                return std::nullopt;
            }
        }
    }
    return refusal_text(key);
}

std::optional<PluginCall> split_plugin_key(std::string_view key) {
    constexpr std::string_view prefix = "plugin:";
    if (!key.starts_with(prefix)) return std::nullopt;
    std::string_view rest = key.substr(prefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    return PluginCall{rest.substr(0, bar), rest.substr(bar + 1)};
}

bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace orrely::shell::acl
