#include <sys/wait.h>

#include "x11_fixture.hpp"
// After the fixture: Xlib's macros would break the test framework's headers.
#include "common/utf8.hpp"
#include "platform/x11/window_properties.hpp"

namespace orrely::x11_testing {
namespace {

using platform::x11::TextEncoding;
using testing::XControl;

TEST(TitleText, PropertyBytesBecomeValidText) {
    struct Case {
        const char* what;
        std::string bytes;
        TextEncoding encoding;
        bool cut;
        std::string expected;
    };
    const Case cases[] = {
        {"STRING in Latin-1", "caf\xe9", TextEncoding::String, false, "caf\xc3\xa9"},
        {"STRING holding UTF-8", "caf\xc3\xa9", TextEncoding::String, false, "caf\xc3\xa9"},
        {"STRING of bytes that are no UTF-8", "\xff\xfe\x41", TextEncoding::String, false,
         "\xc3\xbf\xc3\xbe\x41"},
        {"COMPOUND_TEXT without switches", "na\xefve", TextEncoding::CompoundText, false, "na\xc3\xafve"},
        {"UTF8_STRING with invalid bytes", "\xff\xfe\x41", TextEncoding::Utf8, false,
         "\xef\xbf\xbd\xef\xbf\xbd\x41"},
        {"UTF8_STRING cut inside a character", "ab\xe2\x82\xac\xe2\x82", TextEncoding::Utf8, true,
         "ab\xe2\x82\xac"},
        {"STRING holding UTF-8 cut inside a character", "ab\xe2\x82\xac\xe2", TextEncoding::String, true,
         "ab\xe2\x82\xac"},
        {"an invalid ending that is not cut", "ab\xe2\x82", TextEncoding::Utf8, false, "ab\xef\xbf\xbd"},
        {"plain ASCII", "Inbox - Mail", TextEncoding::Utf8, true, "Inbox - Mail"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::x11::property_text(c.bytes, c.encoding, c.cut), c.expected) << c.what;
}

// xterm's own window, renamed the way tools do it: the titles reach the tracker as readable text.
TEST_F(X11CaptureTest, TitlesOfARealProgramArriveAsText) {
    auto xterm = testing::find_program("xterm");
    auto xdotool = testing::find_program("xdotool");
    if (!xterm || !xdotool) GTEST_SKIP() << "xterm or xdotool is not installed";
    const pid_t pid = testing::spawn_process({*xterm, "-T", "xterm start", "-e", "/bin/sleep", "600"},
                                             {"DISPLAY=" + display()});
    struct Stop {
        pid_t pid;
        ~Stop() { testing::stop_process(pid); }
    } stop{pid};
    XControl control(display());
    // xterm may take a while to start on a busy machine.
    bool started = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!started && std::chrono::steady_clock::now() < deadline) {
        auto w = next_window(std::chrono::seconds(1));
        started = w && w->title == "xterm start";
    }
    ASSERT_TRUE(started);
    const Window w = control.active_window();
    ASSERT_TRUE(wait_until_watched(w, pid));

    // xdotool stores the bytes it is given, typed STRING, in WM_NAME and _NET_WM_NAME.
    const pid_t rename =
        testing::spawn_process({*xdotool, "set_window", "--name", "caf\xe9", std::to_string(w)});
    int status = 0;
    ASSERT_EQ(::waitpid(rename, &status, 0), rename);
    auto latin1 = next_window();
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->title, "caf\xc3\xa9");

    // Typed UTF8_STRING, but no UTF-8.
    control.set_title(w, "\xff\xfe\x41");
    auto invalid = next_window();
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->title, "\xef\xbf\xbd\xef\xbf\xbd\x41");

    std::string euros;
    for (int i = 0; i < 100'000; ++i) euros += "\xe2\x82\xac";  // 300,000 bytes
    control.set_title(w, euros);
    auto long_title = next_window();
    ASSERT_TRUE(long_title);
    ASSERT_TRUE(long_title->title);
    const std::string& t = *long_title->title;
    EXPECT_TRUE(is_valid_utf8(t));
    EXPECT_EQ(t.size() % 3, 0U);
    EXPECT_GT(t.size(), 1000U);
    EXPECT_EQ(t, euros.substr(0, t.size()));
}

}  // namespace
}  // namespace orrely::x11_testing
