#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orrely::shell::acl {

// One grant: the call must come from a page of the given kind of origin, in a window whose label
// matches the glob pattern. Every grant of this application is local and names the window "main".
struct GrantRecord {
    bool local = true;
    std::string_view window_pattern;
};

struct Grant {
    std::string_view key;  // "plugin:<id>|<command>"
    std::span<const GrantRecord> records;
};

// The whole table, sorted by key.
std::span<const Grant> grant_table();

// The records for one command key, or nullptr when nothing grants it.
const Grant* find_grant(std::string_view key);

// Where the calling page came from: local only for pages that our own scheme served.
struct Caller {
    std::string_view window_label;
    bool local_origin = false;
};

// The text a refused call is rejected with.
std::string refusal_text(std::string_view key);

// Checks a "plugin:<id>|<command>" call. nullopt when admitted, else the refusal text.
std::optional<std::string> check(std::string_view key, const Caller& caller);

// Splits "plugin:<id>|<command>" at the first "|". nullopt when the key has another shape.
struct PluginCall {
    std::string_view plugin;
    std::string_view command;
};
std::optional<PluginCall> split_plugin_key(std::string_view key);

// Glob match over labels: "*" any run, "?" one character, everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace orrely::shell::acl
