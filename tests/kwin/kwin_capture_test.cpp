#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "kwin_fixture.hpp"

namespace orrely::kwin_testing {
namespace {

GVariant* activated(const char* window, const char* caption, const char* resource_class, const char* desktop_file,
                    const std::string& pid) {
    return g_variant_new("(sssss)", window, caption, resource_class, desktop_file, pid.c_str());
}

TEST_F(KWinCaptureTest, TheScriptIsWrittenLoadedAndStartedReportingToUs) {
    std::lock_guard lock(world().mutex);
    const auto path = (world().home / "orrely-window-report.js").string();
    const std::vector<std::string> expected{"unloadScript orrely-window-report",
                                            "loadScript " + path + " orrely-window-report", "start"};
    EXPECT_EQ(world().scripting_calls, expected);
    EXPECT_EQ(world().loaded_script,
              platform::wayland::KWinBackend::script_text(g_dbus_connection_get_unique_name(world().ours)));
}

TEST_F(KWinCaptureTest, ActivationsAndCaptionChangesAreReportedAsOnX11) {
    Sleeper alpha, beta;
    ASSERT_TRUE(report("Activated", activated("{a}", "alpha doc", "alpha", "org.example.Alpha", alpha.pid())));
    auto first = next_window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "alpha doc");
    EXPECT_EQ(first->executable_name, "Alpha Editor");
    EXPECT_EQ(first->bundle_identifier, "org.example.Alpha");

    ASSERT_TRUE(report("Activated", activated("{b}", "beta doc", "Beta", "", beta.pid())));
    auto second = next_window();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->title, "beta doc");
    EXPECT_EQ(second->executable_name, "Beta");
    EXPECT_EQ(second->bundle_identifier, "wmclass:Beta");
    ASSERT_TRUE(wait_until_watched("beta doc"));

    ASSERT_TRUE(report("CaptionChanged", g_variant_new("(ss)", "{b}", "beta 2")));
    auto renamed = next_window();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, "beta 2");
    EXPECT_EQ(renamed->executable_name, "Beta");
    ASSERT_TRUE(report("CaptionChanged", g_variant_new("(ss)", "{b}", "beta 2")));      // no change
    ASSERT_TRUE(report("CaptionChanged", g_variant_new("(ss)", "{a}", "alpha again")));  // not active
    expect_quiet();

    ASSERT_TRUE(report("Activated", activated("{a}", "alpha again", "alpha", "org.example.Alpha", alpha.pid())));
    auto back = next_window();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, "alpha again");
    EXPECT_EQ(back->executable_name, "Alpha Editor");
    expect_quiet();
}

TEST_F(KWinCaptureTest, OwnWindowsAndOtherClientsAreIgnored) {
    Sleeper app;
    ASSERT_TRUE(report("Activated", activated("{c}", "outside", "outside", "", app.pid())));
    auto first = next_window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "outside");
    drain();

    // Only KWin reports windows.
    EXPECT_FALSE(report("Activated", activated("{x}", "forged", "forged", "", app.pid()), world().stranger));
    ASSERT_TRUE(report("Activated", activated("{own}", "Orrely", "net.zennary.Orrely", "net.zennary.Orrely",
                                              std::to_string(::getpid()))));
    expect_quiet();
}

TEST_F(KWinCaptureTest, IdleTimeIsTheSessionsIdleTime) {
    auto idle = platform::idle_time_source()->idle_time_ns();
    ASSERT_TRUE(idle);
    EXPECT_EQ(*idle, std::uint64_t{KWinWorld::kIdleMilliseconds} * 1'000'000ULL);
}

// The script itself, run by node against a stand-in of KWin's script API of both generations.
TEST(KWinScript, ReportsActivationsCaptionsAndClosingWithEitherApi) {
    auto node = testing::find_program("node");
    if (!node) GTEST_SKIP() << "node is not installed";
    const auto dir = std::filesystem::temp_directory_path() / ("orrely-kwin-script-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "script.js") << platform::wayland::KWinBackend::script_text(":1.7");
    const std::string expected =
        R"(["Activated","{one}","first","alpha","org.example.Alpha","41"])"
        "\n"
        R"(["Activated","{two}","second","Beta","","42"])"
        "\n"
        R"(["CaptionChanged","{two}","second, renamed"])"
        "\n"
        R"(["Activated","{one}","first","alpha","org.example.Alpha","41"])"
        "\n"
        R"(["CaptionChanged","{one}","first, renamed"])"
        "\n"
        R"(["Activated","","","","","0"])"
        "\n"
        R"(["Closed","{two}"])"
        "\n";
    for (const char* generation : {"5", "6"}) {
        const auto out = dir / (std::string("out-") + generation);
        const std::string command = *node + " " + ORRELY_SOURCE_DIR + "/tests/kwin/kwin_script_harness.js " +
                                    (dir / "script.js").string() + " " + generation + " > " + out.string();
        ASSERT_EQ(std::system(command.c_str()), 0) << generation;
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), expected) << "KWin " << generation;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orrely::kwin_testing
