#include "shell/acl.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace orrely::shell::acl {
namespace {

const Caller kMainLocal{"main", true};

TEST(GrantTable, HoldsExactlyTheGrantedKeysWithTheirDoubledRecords) {
    auto table = grant_table();
    ASSERT_EQ(table.size(), 119u);
    const std::set<std::string_view> doubled = {"plugin:autostart|disable", "plugin:autostart|enable",
                                                "plugin:autostart|is_enabled", "plugin:os|platform",
                                                "plugin:process|restart"};
    std::size_t twice = 0;
    for (const Grant& grant : table) {
        ASSERT_TRUE(grant.key.starts_with("plugin:")) << grant.key;
        ASSERT_EQ(grant.records.size(), doubled.contains(grant.key) ? 2u : 1u) << grant.key;
        for (const GrantRecord& record : grant.records) {
            EXPECT_TRUE(record.local);
            EXPECT_EQ(record.window_pattern, "main");
        }
        twice += grant.records.size() == 2;
    }
    EXPECT_EQ(twice, doubled.size());
}

TEST(GrantTable, CountsPerPlugin) {
    std::map<std::string, int> counts;
    for (const Grant& grant : grant_table()) counts[std::string(split_plugin_key(grant.key)->plugin)]++;
    const std::map<std::string, int> expected = {
        {"app", 3},           {"autostart", 3}, {"dialog", 5}, {"event", 4},   {"menu", 22},
        {"notification", 16}, {"os", 7},        {"path", 8},   {"process", 2}, {"resources", 1},
        {"shell", 1},         {"store", 5},     {"tray", 11},  {"updater", 4}, {"window", 27}};
    EXPECT_EQ(counts, expected);
}

TEST(AclCheck, AdmitsGrantedCommandsFromTheMainWindowsOwnPages) {
    for (const char* key :
         {"plugin:store|get", "plugin:store|save", "plugin:window|hide", "plugin:window|minimize",
          "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize", "plugin:shell|open",
          "plugin:os|platform", "plugin:process|restart", "plugin:app|shell_version", "plugin:event|listen",
          "plugin:updater|download_and_install", "plugin:notification|is_permission_granted",
          "plugin:autostart|is_enabled"}) {
        EXPECT_EQ(check(key, kMainLocal), std::nullopt) << key;
    }
}

TEST(AclCheck, RefusesWhatIsNotGrantedWithTheFixedText) {
    for (const char* key :
         {"plugin:store|clear", "plugin:store|has", "plugin:store|reset", "plugin:window|show",
          "plugin:window|close", "plugin:window|set_title", "plugin:shell|execute", "plugin:shell|spawn",
          "plugin:http|fetch", "plugin:http|fetch_send", "plugin:os|hostname", "plugin:webview|print",
          "plugin:image|new", "plugin:app|tauri_version", "plugin:store|get ", "plugin:Store|get",
          "plugin:store", "plugin:|", "plugin:"}) {
        auto refused = check(key, kMainLocal);
        ASSERT_TRUE(refused.has_value()) << key;
        EXPECT_EQ(*refused, std::string("Command ") + key + " not allowed by ACL");
    }
    EXPECT_EQ(refusal_text("plugin:store|clear"), "Command plugin:store|clear not allowed by ACL");
}

TEST(AclCheck, RefusesGrantedCommandsForOtherOriginsAndWindows) {
    for (const char* key : {"plugin:store|get", "plugin:os|platform", "plugin:shell|open"}) {
        EXPECT_EQ(check(key, {"main", false}), refusal_text(key)) << key;
        EXPECT_EQ(check(key, {"other", true}), refusal_text(key)) << key;
        EXPECT_EQ(check(key, {"Main", true}), refusal_text(key)) << key;
        EXPECT_EQ(check(key, {"", true}), refusal_text(key)) << key;
    }
}

TEST(AclCheck, DoubledRecordsBehaveAsOne) {
    const Grant* doubled = find_grant("plugin:os|platform");
    const Grant* single = find_grant("plugin:os|arch");
    ASSERT_TRUE(doubled && single);
    ASSERT_EQ(doubled->records.size(), 2u);
    for (const Caller& caller : {Caller{"main", true}, Caller{"main", false}, Caller{"other", true}}) {
        EXPECT_EQ(check("plugin:os|platform", caller).has_value(),
                  check("plugin:os|arch", caller).has_value());
    }
}

TEST(PluginKey, SplitsAtTheFirstBar) {
    auto call = split_plugin_key("plugin:store|get");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->plugin, "store");
    EXPECT_EQ(call->command, "get");
    auto odd = split_plugin_key("plugin:a|b|c");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->plugin, "a");
    EXPECT_EQ(odd->command, "b|c");
    EXPECT_FALSE(split_plugin_key("select_keywords"));
    EXPECT_FALSE(split_plugin_key("plugin:store"));
}

TEST(Glob, MatchesLabels) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    for (const Case& c :
         {Case{"main", "main", true}, Case{"main", "mains", false}, Case{"main", "mai", false},
          Case{"*", "", true}, Case{"m*", "main", true}, Case{"m?in", "main", true}, Case{"*n", "main", true},
          Case{"a*b*c", "axxbyyc", true}, Case{"a*b*c", "axxbyy", false}}) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
    }
}

}  // namespace
}  // namespace orrely::shell::acl
