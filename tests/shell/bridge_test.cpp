#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>

#include "commands/dispatch.hpp"
#include "common/errors.hpp"
#include "common/json_limits.hpp"
#include "shell/events.hpp"
#include "shell/web_window.hpp"

namespace orrely::shell {
namespace {

// A plugin that records its calls and answers what it is told.
class RecordingPlugin : public Plugin {
  public:
    explicit RecordingPlugin(std::string name, int tag = 0) : name_(std::move(name)), tag_(tag) {}
    std::string name() const override { return name_; }
    void invoke(const InvokeContext& ctx, const std::string& command, const nlohmann::json& args,
                Responder respond) override {
        calls.push_back({ctx.window_label, ctx.origin, command, args});
        if (command == "throws") throw Error("plugin failed");
        if (command == "silent") return;  // drops the responder without answering
        if (command == "twice") {
            respond(true, 1);
            respond(true, 2);
            return;
        }
        respond(true, {{"tag", tag_}});
    }
    struct Call {
        std::string window, origin, command;
        nlohmann::json args;
    };
    std::vector<Call> calls;
    int tag() const { return tag_; }

  private:
    std::string name_;
    int tag_;
};

struct Answer {
    bool ok;
    std::string text;
};

struct Fixture {
    PluginList plugins;
    RecordingPlugin* store = nullptr;
    std::vector<std::string> handled;
    Bridge bridge;

    Fixture()
        : bridge(AppHandle(), plugins,
                 [this](const AppHandle&, const std::string& name, const nlohmann::json& args,
                        CommandResponder respond) {
                     handled.push_back(name);
                     nlohmann::ordered_json value;
                     value["zeta"] = 1;
                     value["alpha"] = args;
                     respond(true, value);
                 }) {
        auto p = std::make_unique<RecordingPlugin>("store");
        store = p.get();
        plugins.add(std::move(p));
    }

    std::vector<Answer> call(const std::string& cmd, const std::string& uri = "orrely://app/",
                             const std::string& window = "main",
                             nlohmann::json args = nlohmann::json::object()) {
        std::vector<Answer> answers;
        bridge.handle({cmd, std::move(args), window, uri}, [&](bool ok, std::string text) {
            answers.push_back({ok, std::move(text)});
        });
        return answers;
    }
};

TEST(Bridge, OwnCommandsGoToTheHandlerWhateverTheOrigin) {
    Fixture f;
    auto answers = f.call("select_keywords", "https://example.com/", "other", {{"b", 1}, {"a", 2}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    // The handler's key order reaches the page unchanged.
    EXPECT_EQ(answers[0].text, R"({"zeta":1,"alpha":{"a":2,"b":1}})");
    EXPECT_EQ(f.handled, std::vector<std::string>{"select_keywords"});
}

TEST(Bridge, AdmittedPluginCallsReachThePluginWithTheirCaller) {
    Fixture f;
    auto answers = f.call("plugin:store|get", "orrely://app/settings", "main", {{"key", "k"}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].text, R"({"tag":0})");
    ASSERT_EQ(f.store->calls.size(), 1u);
    EXPECT_EQ(f.store->calls[0].command, "get");
    EXPECT_EQ(f.store->calls[0].window, "main");
    EXPECT_EQ(f.store->calls[0].origin, "orrely://app");
    EXPECT_EQ(f.store->calls[0].args, (nlohmann::json{{"key", "k"}}));
}

TEST(Bridge, RefusedPluginCallsNeverRun) {
    Fixture f;
    struct Case {
        const char* cmd;
        const char* uri;
        const char* window;
    };
    for (const Case& c : {Case{"plugin:store|clear", "orrely://app/", "main"},
                          Case{"plugin:store|get", "https://evil.example/", "main"},
                          Case{"plugin:store|get", "orrely://app.evil/", "main"},
                          Case{"plugin:store|get", "about:blank", "main"},
                          Case{"plugin:store|get", "orrely://app/", "second"}}) {
        auto answers = f.call(c.cmd, c.uri, c.window);
        ASSERT_EQ(answers.size(), 1u) << c.cmd;
        EXPECT_FALSE(answers[0].ok);
        EXPECT_EQ(answers[0].text, std::string("Command ") + c.cmd + " not allowed by ACL");
    }
    EXPECT_TRUE(f.store->calls.empty());
    EXPECT_TRUE(f.handled.empty());
}

TEST(Bridge, EveryCallIsAnsweredExactlyOnce) {
    Fixture f;
    auto missing = f.call("plugin:menu|new");  // granted, but no such plugin here
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_FALSE(missing[0].ok);
    EXPECT_EQ(missing[0].text, "plugin menu not found");

    auto admitted = f.call("plugin:store|set");
    ASSERT_EQ(admitted.size(), 1u);
    EXPECT_TRUE(admitted[0].ok);
}

TEST(Bridge, PluginFailuresRejectTheCall) {
    PluginList plugins;
    auto p = std::make_unique<RecordingPlugin>("store");
    plugins.add(std::move(p));
    // Route the fixture's allowed commands to behaviours by renaming through the event plugin's keys.
    struct Behaviour : RecordingPlugin {
        using RecordingPlugin::RecordingPlugin;
        void invoke(const InvokeContext& ctx, const std::string& command, const nlohmann::json& args,
                    Responder respond) override {
            const std::map<std::string, std::string> as = {
                {"emit", "throws"}, {"listen", "silent"}, {"unlisten", "twice"}};
            RecordingPlugin::invoke(ctx, as.at(command), args, std::move(respond));
        }
    };
    plugins.add(std::make_unique<Behaviour>("event"));
    Bridge bridge(AppHandle(), plugins, nullptr);
    auto call = [&](const std::string& cmd) {
        std::vector<Answer> answers;
        bridge.handle({cmd, nlohmann::json::object(), "main", "orrely://app/"},
                      [&](bool ok, std::string text) {
                          answers.push_back({ok, std::move(text)});
                      });
        return answers;
    };
    auto thrown = call("plugin:event|emit");
    ASSERT_EQ(thrown.size(), 1u);
    EXPECT_FALSE(thrown[0].ok);
    EXPECT_EQ(thrown[0].text, "plugin failed");

    auto silent = call("plugin:event|listen");
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_FALSE(silent[0].ok);
    EXPECT_EQ(silent[0].text, "the command ended without an answer");

    auto twice = call("plugin:event|unlisten");
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0].text, "1");

    auto unknown = call("select_nothing");
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].text, "Command select_nothing not found");
}

TEST(BridgeMessage, ParsesCommandAndArguments) {
    BridgeCall call = parse_bridge_message({{"cmd", "plugin:store|get"}, {"args", {{"rid", 1}}}});
    EXPECT_EQ(call.cmd, "plugin:store|get");
    EXPECT_EQ(call.args, (nlohmann::json{{"rid", 1}}));
    EXPECT_EQ(parse_bridge_message({{"cmd", "x"}}).args, nlohmann::json::object());
    for (const nlohmann::json& bad :
         {nlohmann::json(nullptr), nlohmann::json("cmd"), nlohmann::json{{"args", {}}},
          nlohmann::json{{"cmd", 3}}, nlohmann::json{{"cmd", "x"}, {"args", {1, 2}}}}) {
        EXPECT_THROW(parse_bridge_message(bad), Error) << bad.dump();
    }
}

TEST(BridgeMessage, TextNestedBeyondTheLimitIsRefusedBeforeAnyoneReadsIt) {
    auto nested = [](int levels) {
        return R"({"cmd":"select_keywords","args":{"a":)" + std::string(levels, '[') + std::string(levels, ']') +
               "}}";
    };
    // Two levels are the message and its arguments.
    BridgeCall fits = parse_bridge_text(nested(kMaxJsonDepth - 2));
    EXPECT_EQ(fits.cmd, "select_keywords");
    for (int levels : {kMaxJsonDepth - 1, 80000}) {
        try {
            parse_bridge_text(nested(levels));
            FAIL() << levels;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "invalid bridge message: JSON nested deeper than 512 levels");
        }
    }
    EXPECT_THROW(parse_bridge_text(R"({"cmd":"x","args":)"), Error);
}

TEST(Bridge, ARefusalKeepsTheWholeCommandNameAfterANul) {
    PluginList plugins;
    Bridge bridge(AppHandle(), plugins, dispatch_command);
    std::vector<Answer> answers;
    std::string name = std::string("select_keywords") + '\0' + "<b>tail";
    bridge.handle({name, nlohmann::json::object(), "main", "orrely://app/"},
                  [&](bool ok, std::string text) { answers.push_back({ok, std::move(text)}); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    // The page receives a C string: the NUL is shown, not allowed to end the text.
    EXPECT_EQ(answers[0].text, "Command select_keywords\xEF\xBF\xBD<b>tail not found");
    EXPECT_EQ(std::strlen(answers[0].text.c_str()), answers[0].text.size());
}

TEST(PageOrigin, OnlyOurSchemeAndHostAreLocal) {
    struct Case {
        const char* uri;
        const char* origin;
        bool local;
    };
    for (const Case& c :
         {Case{"orrely://app/", "orrely://app", true}, Case{"orrely://app", "orrely://app", true},
          Case{"orrely://app/keywords?x#y", "orrely://app", true},
          Case{"orrely://app?x", "orrely://app", true}, Case{"orrely://apple/", "orrely://apple", false},
          Case{"https://app/", "https://app", false}, Case{"about:blank", "", false}, Case{"", "", false}}) {
        EXPECT_EQ(page_origin(c.uri), c.origin) << c.uri;
        EXPECT_EQ(is_local_page(c.uri), c.local) << c.uri;
    }
}

TEST(PluginList, ARepeatedNameReplacesAndMovesToTheEnd) {
    PluginList list;
    list.add(std::make_unique<RecordingPlugin>("notification"));
    list.add(std::make_unique<RecordingPlugin>("shell", 1));
    list.add(std::make_unique<RecordingPlugin>("http"));
    list.add(std::make_unique<RecordingPlugin>("shell", 2));
    list.add(std::make_unique<RecordingPlugin>("store"));
    EXPECT_EQ(list.names(), (std::vector<std::string>{"notification", "http", "shell", "store"}));
    EXPECT_EQ(static_cast<RecordingPlugin*>(list.find("shell"))->tag(), 2);
    EXPECT_EQ(list.find("menu"), nullptr);
}

TEST(EventScript, DispatchesAnEscapedCustomEvent) {
    EXPECT_EQ(
        event_dispatch_script("updateData", nullptr),
        R"(window.dispatchEvent(new CustomEvent("orrely:event", {detail: {"event":"updateData","payload":null}}));)");
    std::string tricky = event_dispatch_script("x\"});alert(1);//", {{"t", "\u2028</script>é"}});
    EXPECT_NE(tricky.find(R"("event":"x\"});alert(1);//")"), std::string::npos);
    EXPECT_NE(tricky.find(R"(\u2028</script>\u00e9)"), std::string::npos);
}

TEST(WindowUrl, PagesResolveAgainstOurOrigin) {
    EXPECT_EQ(resolve_window_url("index.html"), "orrely://app/");
    EXPECT_EQ(resolve_window_url("/index.html"), "orrely://app/");
    EXPECT_EQ(resolve_window_url("settings"), "orrely://app/settings");
    EXPECT_EQ(resolve_window_url("macos/accessibility.html"), "orrely://app/macos/accessibility.html");
    EXPECT_EQ(resolve_window_url("orrely://app/keywords"), "orrely://app/keywords");
}

}  // namespace
}  // namespace orrely::shell
