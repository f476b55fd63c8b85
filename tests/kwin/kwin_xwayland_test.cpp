#include <filesystem>

#include "kwin_fixture.hpp"
// Last: Xlib's macros (None, Status) would spoil the headers above.
#include "platform/x11/x11_backend.hpp"

namespace orrely::kwin_testing {
namespace {

// Two X11 programs run by one interpreter (python3, whose own desktop file is installed) under
// XWayland, each with a WM_CLASS of its own and no desktop file: each is its own application, as
// the X11 backend names it on the same X display, and not the interpreter.
TEST_F(KWinCaptureTest, XWaylandProgramsOfOneInterpreterAreEachTheirOwnApplicationAsOnX11) {
    ASSERT_FALSE(kwin().x11_display().empty());
    const auto dir = world().home / "programs";
    std::filesystem::create_directories(dir);
    struct Case {
        const char* program;  // GTK names the WM_CLASS class after it: "Xclient.py"
        const char* title;
        const char* name;
        const char* identifier;
    };
    const Case cases[] = {
        {"xclient.py", "first x11 program", "Xclient.py", "wmclass:Xclient.py"},
        {"xclient2.py", "second x11 program", "Xclient2.py", "wmclass:Xclient2.py"},
    };
    platform::x11::X11Options x11_options;
    x11_options.watch_sleep = false;
    std::vector<std::unique_ptr<testing::WaylandClient>> clients;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const auto program = dir / c.program;
        std::filesystem::copy_file(std::filesystem::path(ORRELY_SOURCE_DIR) / "tests/wayland/wayland_client.py",
                                   program, std::filesystem::copy_options::overwrite_existing);
        clients.push_back(testing::WaylandClient::x11(kwin().runtime_dir(), kwin().x11_display(), program.string(),
                                                      c.program, {c.title}));
        ASSERT_TRUE(clients.back()->ready());
        // A new window takes the focus when it is mapped.
        auto w = new_window();
        ASSERT_TRUE(w);
        EXPECT_EQ(w->title, c.title);
        EXPECT_EQ(w->executable_name, c.name);
        EXPECT_EQ(w->bundle_identifier, c.identifier);
        // The X11 backend on XWayland's display, with this window in front: the same application.
        auto x11 = platform::x11::X11Backend::create(x11_options, kwin().x11_display().c_str());
        ASSERT_TRUE(x11);
        const auto front = x11->frontmost_application();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->bundle_identifier, w->bundle_identifier);
        EXPECT_EQ(front->localized_name, w->executable_name);
        std::printf("[ measure ] %s: stored as \"%s\" (%s); the X11 backend: \"%s\" (%s)\n", c.program,
                    w->executable_name.value_or("").c_str(), w->bundle_identifier.value_or("").c_str(),
                    front->localized_name.value_or("").c_str(), front->bundle_identifier.value_or("").c_str());
    }
    // Back to the first program: its own application again.
    ASSERT_TRUE(kwin().activate(cases[0].title));
    auto back = next_window();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, cases[0].title);
    EXPECT_EQ(back->bundle_identifier, cases[0].identifier);
    expect_quiet();
}

}  // namespace
}  // namespace orrely::kwin_testing
