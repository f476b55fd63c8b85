#include "wayland_fixture.hpp"
#include "support/idle_checks.hpp"

namespace orrely::wayland_testing {
namespace {

using testing::WaylandClient;

TEST_F(WaylandCaptureTest, EachApplicationIsReportedWithItsDesktopFileNameAndIdentifier) {
    const testing::ExpectedWindow cases[] = {
        {"org.example.Alpha", "alpha doc", "Alpha Editor", "org.example.Alpha"},  // the desktop file's id
        {"Gamma", "gamma doc", "Gamma Viewer", "gamma"},                          // its id in lower case
        {"delta-notes", "delta doc", "Delta Notes", "org.example.Delta"},         // its StartupWMClass
        {"beta", "beta doc", "beta", "beta"},                                     // no desktop file
    };
    std::vector<std::unique_ptr<WaylandClient>> clients;
    for (const auto& c : cases) {
        // A new window takes the focus when it is mapped.
        clients.push_back(std::make_unique<WaylandClient>(sway(), c.app_id, std::vector<std::string>{c.title}));
        ASSERT_TRUE(clients.back()->ready()) << c.app_id;
        testing::expect_first_snapshot(new_window(), c);
        expect_quiet();
    }
    ASSERT_TRUE(focus("alpha doc"));
    auto back = next_window();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, "alpha doc");
    EXPECT_EQ(back->executable_name, "Alpha Editor");
    expect_quiet();
}

TEST_F(WaylandCaptureTest, TitleChangeOfTheActiveWindowSendsOneSnapshot) {
    WaylandClient app(sway(), "writer", {"draft"});
    ASSERT_TRUE(app.ready());
    auto first = new_window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "draft");
    ASSERT_TRUE(wait_until_watched("draft"));

    app.set_title(0, "draft (edited)");
    auto changed = next_window();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->title, "draft (edited)");
    EXPECT_EQ(changed->executable_name, "writer");
    app.set_title(0, "draft (edited)");  // the same text again is no change
    expect_quiet();
}

TEST_F(WaylandCaptureTest, AnotherWindowOfTheSameApplicationIsAFocusChange) {
    WaylandClient app(sway(), "multi", {"one", "two"});
    ASSERT_TRUE(app.ready());
    // The windows are mapped one after the other and each takes the focus.
    for (int i = 0; i < 2; ++i) {
        auto w = next_window(std::chrono::seconds(2));
        if (!w) break;
        EXPECT_EQ(w->executable_name, "multi");
    }
    ASSERT_TRUE(focus("one"));
    for (auto w = next_window(); w && w->title != "one";) w = next_window();
    ASSERT_TRUE(wait_until_watched("one"));
    drain();

    ASSERT_TRUE(focus("two"));
    auto focused = next_window();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->title, "two");
    EXPECT_EQ(focused->executable_name, "multi");
    EXPECT_EQ(focused->bundle_identifier, "multi");
    ASSERT_TRUE(wait_until_watched("two"));

    app.set_title(0, "one renamed");  // no longer observed
    app.set_title(1, "two renamed");
    auto renamed = next_window();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, "two renamed");
    expect_quiet();
}

TEST_F(WaylandCaptureTest, OwnWindowIsIgnoredAndTheObservedWindowStaysObserved) {
    WaylandClient outside(sway(), "outside", {"outside"});
    ASSERT_TRUE(outside.ready());
    auto first = new_window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "outside");
    ASSERT_TRUE(wait_until_watched("outside"));

    WaylandClient own(sway(), "net.zennary.Orrely", {"Orrely"});
    ASSERT_TRUE(own.ready());
    expect_quiet();

    outside.set_title(0, "outside 2");
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "outside 2");
    EXPECT_EQ(w->executable_name, "outside");
}

TEST_F(WaylandCaptureTest, IdleTimeRisesAfterTheThresholdAndResetsOnInput) {
    ASSERT_FALSE(world().backend->idle_protocol().empty());
    auto source = platform::idle_time_source();
    // The headless compositor has no input devices: nothing resets its timer.
    auto later = testing::expect_idle_rises(*source, WaylandWorld::kIdleThreshold);
    ASSERT_TRUE(later);

    // A key press: "resumed" arrives; the idle time is told from it once, then starts again from 0.
    if (!testing::find_program("wtype")) GTEST_SKIP() << "wtype is not installed";
    const auto input_before = std::chrono::steady_clock::now();
    ASSERT_TRUE(sway().press_key("Shift_L"));
    auto again = testing::expect_idle_restarts(*source, WaylandWorld::kIdleThreshold, input_before);
    ASSERT_TRUE(again);
    EXPECT_LT(*again, *later);
}

}  // namespace
}  // namespace orrely::wayland_testing

namespace orrely::wayland_testing {
namespace {

// No toplevel in the activated state (the last window closed) is no window once it has lasted a
// second; switching between two windows never reports it.
TEST_F(WaylandCaptureTest, NoActivatedToplevelIsNoWindowWhenItLasts) {
    auto alpha =
        std::make_unique<testing::WaylandClient>(sway(), "alpha", std::vector<std::string>{"alpha doc"});
    ASSERT_TRUE(alpha->ready());
    ASSERT_TRUE(new_window());
    auto beta =
        std::make_unique<testing::WaylandClient>(sway(), "beta", std::vector<std::string>{"beta doc"});
    ASSERT_TRUE(beta->ready());
    ASSERT_TRUE(new_window());
    for (const char* title : {"alpha doc", "beta doc", "alpha doc"}) {
        ASSERT_TRUE(focus(title));
        auto m = notification::notification_channel().recv_for(std::chrono::seconds(5));
        ASSERT_TRUE(m && std::holds_alternative<notification::NewWindow>(*m)) << title;
    }
    // Longer than a "none" is held before it counts: nothing but the switches came.
    EXPECT_FALSE(notification::notification_channel().recv_for(std::chrono::milliseconds(2500)));

    const Stamp before_close = now_stamp();
    beta.reset();
    alpha.reset();
    EXPECT_TRUE(testing::next_no_window(before_close, std::chrono::seconds(5)))
        << "no report that no window is active";
    expect_quiet();
}

}  // namespace
}  // namespace orrely::wayland_testing
