#include <cstdlib>

#include "x11_fixture.hpp"

namespace orrely::x11_testing {
namespace {

using testing::HelperProcess;
using testing::HelperWindowSpec;
using testing::XControl;

// Nothing more arrives (a short quiet period; the capture sends everything within milliseconds).
void expect_quiet() {
    EXPECT_FALSE(notification::notification_channel().recv_for(std::chrono::milliseconds(400)));
}

// Starts a process with windows and lets the window manager finish with them: it may activate
// each new window in turn, or (while it is still starting) none.
void settle(XControl& control, const HelperProcess& helper) {
    control.wait_active(helper.windows().back(), 200);
    control.bring_to_front(helper.windows().back());
}

TEST_F(X11CaptureTest, SwitchingBetweenProcessesSendsOneSnapshotEach) {
    XControl control(display());
    HelperProcess alpha(display(), {{"alpha doc", "alpha", "Alpha", true}});
    settle(control, alpha);
    auto first = next_window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "alpha doc");
    EXPECT_EQ(first->executable_name, "Alpha Editor");
    EXPECT_EQ(first->bundle_identifier, "org.example.Alpha");
    EXPECT_EQ(first->url, std::nullopt);
    EXPECT_EQ(first->seconds, 0);

    // No _NET_WM_PID: the process is still told apart through the X-Resource extension.
    HelperProcess beta(display(), {{"beta doc", "beta", "Beta", false}});
    settle(control, beta);
    auto second = next_window();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->title, "beta doc");
    EXPECT_EQ(second->executable_name, "Beta");
    EXPECT_EQ(second->bundle_identifier, "wmclass:Beta");

    control.activate(alpha.windows()[0]);
    auto back = next_window();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, "alpha doc");
    EXPECT_EQ(back->bundle_identifier, "org.example.Alpha");
    expect_quiet();
}

TEST_F(X11CaptureTest, TitleChangeOfTheActiveWindowSendsOneSnapshot) {
    XControl control(display());
    HelperProcess app(display(), {{"draft", "writer", "Writer", true}});
    settle(control, app);
    ASSERT_TRUE(window_titled("draft"));
    Window w = app.windows()[0];
    ASSERT_TRUE(wait_until_watched(w, app.pid()));

    control.set_title(w, "draft (edited)");
    auto changed = next_window();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->title, "draft (edited)");
    EXPECT_EQ(changed->executable_name, "Writer");
    control.set_title(w, "draft (edited)");  // the same text again is no change
    control.set_wm_name(w, "old style");     // WM_NAME once _NET_WM_NAME is gone
    auto old_style = next_window();
    ASSERT_TRUE(old_style);
    EXPECT_EQ(old_style->title, "old style");
    expect_quiet();
}

TEST_F(X11CaptureTest, AnotherWindowOfTheSameProcessIsAFocusChange) {
    XControl control(display());
    HelperProcess app(display(), {{"one", "multi", "Multi", true}, {"two", "multi", "Multi", true}});
    Window one = app.windows()[0], two = app.windows()[1];
    settle(control, app);
    // A switch inside the application is seen through the observers, which the observer thread
    // installs for the application once it is activated: switch only after that (which of the
    // two windows it watches first depends on how fast the window manager activated them).
    bool observed = false;
    for (int i = 0; i < 500 && !observed; ++i) {
        observed = world().backend->watches_title(one, static_cast<int>(app.pid())) ||
                   world().backend->watches_title(two, static_cast<int>(app.pid()));
        if (!observed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(observed);
    ASSERT_TRUE(control.bring_to_front(one));
    ASSERT_TRUE(window_titled("one"));
    ASSERT_TRUE(wait_until_watched(one, app.pid()));
    drain();

    control.activate(two);
    ASSERT_TRUE(control.wait_active(two));
    auto focused = next_window();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->title, "two");
    EXPECT_EQ(focused->executable_name, "Multi");
    ASSERT_TRUE(wait_until_watched(two, app.pid()));

    control.set_title(one, "one renamed");  // no longer observed
    control.set_title(two, "two renamed");
    auto renamed = next_window();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, "two renamed");
    expect_quiet();
}

TEST_F(X11CaptureTest, OwnWindowIsIgnoredAndTheObservedWindowStaysObserved) {
    XControl control(display());
    HelperProcess app(display(), {{"outside", "outside", "Outside", true}});
    settle(control, app);
    ASSERT_TRUE(window_titled("outside"));
    Window outside = app.windows()[0];
    ASSERT_TRUE(wait_until_watched(outside, app.pid()));

    Window own = control.create_window("Orrely");
    ASSERT_TRUE(control.bring_to_front(own));
    expect_quiet();

    control.set_title(outside, "outside 2");
    auto w = next_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, "outside 2");
    EXPECT_EQ(w->executable_name, "Outside");
    XDestroyWindow(control.display(), own);
    XFlush(control.display());
}

TEST_F(X11CaptureTest, AVanishingWindowIsSurvivedAndTheNextOneReported) {
    XControl control(display());
    {
        HelperProcess gone(display(), {{"short lived", "brief", "Brief", true}});
        settle(control, gone);
        ASSERT_TRUE(window_titled("short lived"));
    }
    HelperProcess next(display(), {{"after", "after", "After", true}});
    settle(control, next);
    auto w = window_titled("after");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->executable_name, "After");
}

TEST_F(X11CaptureTest, NothingWakesTheCaptureWhileNothingHappens) {
    XControl control(display());
    HelperProcess app(display(), {{"still", "still", "Still", true}});
    settle(control, app);
    ASSERT_TRUE(window_titled("still"));
    ASSERT_TRUE(wait_until_watched(app.windows()[0], app.pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the window manager settle
    drain();
    const auto before = world().backend->wakeups();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(world().backend->wakeups(), before);
    EXPECT_FALSE(notification::notification_channel().try_recv());
}

TEST_F(X11CaptureTest, IdleTimeRisesAndResetsOnInput) {
    auto idle = platform::x11::x11_idle_source(display().c_str());
    ASSERT_EQ(std::system(("DISPLAY=" + display() + " xdotool mousemove 10 10").c_str()), 0);
    auto start = idle->idle_time_ns();
    ASSERT_TRUE(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto later = idle->idle_time_ns();
    ASSERT_TRUE(later);
    EXPECT_GE(*later, *start + 200'000'000ULL);
    ASSERT_EQ(std::system(("DISPLAY=" + display() + " xdotool mousemove 200 200").c_str()), 0);
    auto reset = idle->idle_time_ns();
    ASSERT_TRUE(reset);
    EXPECT_LT(*reset, *later);
}

TEST_F(X11CaptureTest, TrustIsGrantedOnX11) {
    EXPECT_TRUE(world().backend->is_process_trusted(true));
}

}  // namespace
}  // namespace orrely::x11_testing
