// The opener hands only web, mail and telephone addresses to xdg-open, without a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "shell/plugins/opener.hpp"
#include "shell/plugins/service_plugins.hpp"
#include "support/plugin_fixtures.hpp"

namespace orrely::shell::plugins {
namespace {

using nlohmann::json;
using test::call_plugin;

TEST(OpenerTest, AcceptsOnlyWebMailAndTelephoneAddresses) {
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com/path?q=1#x", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"https://user@example.com:8443/", true},
        {"mailto:someone@example.com", true},
        {"tel:+15551234", true},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"/etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://server/share", false},
        {"https:/missing-slash", false},
        {"https://", false},
        {"https:///path-only", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n--help", false},
        {"-x", false},
        {"mailto:", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_openable_address(c.address), c.allowed) << c.address;
}

TEST(OpenerTest, RefusedAddressStartsNothing) {
    std::vector<std::vector<std::string>> started;
    Opener opener([&](const std::vector<std::string>& argv) { started.push_back(argv); });
    EXPECT_THROW(opener.open("file:///etc/passwd"), Error);
    EXPECT_TRUE(started.empty());

    opener.open("https://example.com/a?b=c");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", "https://example.com/a?b=c"}));
}

TEST(OpenerTest, PluginRefusesFileAddressWithoutStartingAProgram) {
    int started = 0;
    auto plugin = make_opener_plugin(Opener([&](const std::vector<std::string>&) { ++started; }));
    AppHandle app;
    auto answer = call_plugin(*plugin, app, "open", {{"path", "file:///etc/passwd"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value,
              json("Not allowed to open file:///etc/passwd: only http, https, mailto and tel addresses "
                   "are opened"));
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(call_plugin(*plugin, app, "open", {{"path", "mailto:a@b.c"}}).ok);
    EXPECT_EQ(started, 1);
}

TEST(OpenerTest, StartsXdgOpenFromPathWithTheAddressAsOneArgument) {
    test::TempDir bin;
    auto log = bin.path() / "args.txt";
    auto script = bin.path() / "xdg-open";
    test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + log.string() + ".tmp'\nmv '" +
                                 log.string() + ".tmp' '" + log.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    const char* old_path = std::getenv("PATH");
    test::ScopedEnv path("PATH", bin.path().string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));

    Opener().open("https://example.com/?a=1;touch${IFS}/tmp/x&b=$(id)");
    // The fake xdg-open writes its arguments once; wait for it (bounded, in case it never runs).
    for (int i = 0; i < 1000 && !std::filesystem::exists(log); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(test::read_file(log), "1\nhttps://example.com/?a=1;touch${IFS}/tmp/x&b=$(id)\n");
}

}  // namespace
}  // namespace orrely::shell::plugins
